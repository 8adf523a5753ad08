#pragma once

#include "account/SecretStoreBackend.h"

namespace velliper {

// Items of the desktop's Secret Service (gnome-keyring, KWallet's bridge) in its default
// collection, through libsecret. A locked collection may make the service ask the user to unlock
// it; an unreachable service makes every call fail.
class SecretServiceBackend final : public SecretStoreBackend
{
public:
    // The schema name stored with every item; lookups match it and both attributes.
    static constexpr char kSchemaName[] = "com.norvessa.velliper.GenericPassword";

    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QByteArray& data,
               const QString& label) override;
    bool remove(const QString& service, const QString& account) override;
};

} // namespace velliper

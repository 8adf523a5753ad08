#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velliper {

// Generic-password items named by a service and an account attribute. Calls block; an
// implementation may be called from any thread.
class SecretStoreBackend
{
public:
    virtual ~SecretStoreBackend() = default;

    // The item's data; nothing when there is no such item or it cannot be read.
    virtual std::optional<QByteArray> read(const QString& service, const QString& account) = 0;
    // Adds the item or replaces its data, so that there is one item per service and account.
    virtual bool write(const QString& service, const QString& account, const QByteArray& data,
                       const QString& label)
        = 0;
    // True when the item is gone afterwards (also when there was none).
    virtual bool remove(const QString& service, const QString& account) = 0;
};

} // namespace velliper

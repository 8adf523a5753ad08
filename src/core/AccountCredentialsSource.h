#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace velliper {

// The signed-in session's token pair; both absent while signed out.
struct AccountCredentialSnapshot
{
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
};

// Where the network layer reads the current tokens.
//
// The process's source is the one installed with setShared(); without one it is the default
// source that the account area registers before main() runs in every program that links it: its
// shared session store. So a signed-in user's first request carries the token whatever part of
// the program ran first. A program without the account area has no tokens.
class AccountCredentialsSource
{
public:
    virtual ~AccountCredentialsSource() = default;

    // Blocking; may be called from any thread.
    virtual AccountCredentialSnapshot credentials() = 0;

    // Any thread. Never null.
    static std::shared_ptr<AccountCredentialsSource> shared();
    // Installs a source over the default (tests, the composition root); empty restores the
    // default.
    static void setShared(std::shared_ptr<AccountCredentialsSource> source);

    // The default source: called on every shared() without an installed source, so it must
    // return a cached object. Registered once, during static initialisation.
    using DefaultSource = std::shared_ptr<AccountCredentialsSource> (*)();
    static void registerDefaultSource(DefaultSource source) noexcept;
};

} // namespace velliper

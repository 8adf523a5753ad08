#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace velliper {

// The signed-in session's token pair; both absent while signed out.
struct AccountCredentialSnapshot
{
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
};

// Where the network layer reads the current tokens. The account session provider installs itself
// as the process-wide source; until then (and while signed out) there are no tokens.
class AccountCredentialsSource
{
public:
    virtual ~AccountCredentialsSource() = default;

    // Blocking; may be called from any thread.
    virtual AccountCredentialSnapshot credentials() = 0;

    static std::shared_ptr<AccountCredentialsSource> current();
    // An empty pointer restores the source without tokens.
    static void setCurrent(std::shared_ptr<AccountCredentialsSource> source);
};

} // namespace velliper

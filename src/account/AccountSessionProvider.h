#pragma once

#include "core/AccountCredentialsSource.h"

#include <QString>

#include <optional>

namespace velliper {

// What a login or a token refresh answer hands to the session store.
struct AccountSessionValues
{
    QString userID;
    std::optional<QString> sessionID;
    std::optional<QString> accessToken;
    std::optional<QString> accessTokenExpiresAt;
    std::optional<QString> refreshToken;
    std::optional<QString> refreshTokenExpiresAt;
};

// The signed-in session as the account client sees it. Blocking and thread-safe.
class AccountSessionProvider
{
public:
    virtual ~AccountSessionProvider() = default;

    virtual std::optional<QString> currentUserID() const = 0;
    virtual std::optional<QString> currentSessionID() const = 0;

    // Starts a new session; throws AccountSessionError (and changes nothing) for a blank user id
    // or token.
    virtual void signIn(const AccountSessionValues& values) = 0;
    virtual void signOut() = 0;
    // The current token pair; both absent while signed out.
    virtual AccountCredentialSnapshot credentials() = 0;

    // Numbers the sessions: changes with every sign-in and sign-out, never with a refresh. Read
    // it before the credentials that a request or a refresh is built from.
    virtual quint64 sessionNumber() const = 0;
    // Stores a token refresh's answer like a sign-in, but only while session `number` is the
    // current one: false, and nothing changed, once it has ended. Throws like signIn.
    virtual bool applyRefresh(quint64 number, const AccountSessionValues& values) = 0;
};

} // namespace velliper

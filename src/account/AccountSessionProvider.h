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

// Who is signed in, and the number of that session (sessionNumber), read together.
struct AccountSessionIdentity
{
    quint64 number = 0;
    std::optional<QString> userID; // absent while signed out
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

    // Who is signed in, with the number of their session; never waits. While a sign-in or
    // sign-out is under way the number is of the session that is ending, which gets no tokens.
    virtual AccountSessionIdentity currentSession() const = 0;
    // The token pair of session `number` (refreshed or not) while it is the current one; absent
    // once it has ended, so that a request made for one user never carries another's token.
    virtual std::optional<AccountCredentialSnapshot> credentialsOfSession(quint64 number) = 0;
};

} // namespace velliper

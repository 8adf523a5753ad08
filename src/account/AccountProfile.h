#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace velliper {

// The signed-in user's profile with the recognition quota, as the service sends it. Integers are
// whole seconds; nothing is checked or clamped here.
struct AccountProfile
{
    QString userID;
    std::optional<QString> phoneNumber;
    std::optional<QString> email;
    bool syncCustomSettingsEnabled = false;
    qint64 monthlyQuotaSeconds = 0;
    qint64 bonusQuotaSeconds = 0;
    std::optional<qint64> bonusQuotaTotalSeconds;
    qint64 consumedQuotaSeconds = 0;
    std::optional<qint64> consumedBonusQuotaSeconds;
    qint64 remainingQuotaSeconds = 0;
    std::optional<qint64> lifetimeUsageSeconds;
    std::optional<qint64> todayUsageSeconds;
    std::optional<QMap<QString, qint64>> modeUsageSeconds; // by the output mode's wire name

    // Strict: a required key missing, null or of another type, or an optional one of another
    // type, throws JsonDecodingError.
    static AccountProfile fromJson(const QJsonObject& object);
    bool operator==(const AccountProfile& other) const = default;
};

// The answer of the account lookup, which decides the next step of the sign-in flow.
struct AccountLookupResponse
{
    bool exists = false;
    QString credentialKind;
    bool passwordAvailable = false;
    QString nextStep; // "login_with_password", "register_with_code", "verify_then_set_password", …

    static AccountLookupResponse fromJson(const QJsonObject& object); // all four keys required
    bool operator==(const AccountLookupResponse& other) const = default;
};

// The answer of every call that issues tokens (the sign-ins and the token refresh). Expiry
// times are kept as the service's text.
struct AccountAuthPayload
{
    QString userID;
    std::optional<QString> sessionID;
    QString accessToken;
    std::optional<QString> accessTokenExpiresAt;
    QString refreshToken;
    std::optional<QString> refreshTokenExpiresAt;

    static AccountAuthPayload fromJson(const QJsonObject& object);
};

} // namespace velliper

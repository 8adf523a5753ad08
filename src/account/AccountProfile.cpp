/*
 * Decodes three answers of the account service from JSON objects into plain structs. Each reader
 * goes key by key through the strict json helpers, so the first unacceptable value ends it with an
 * exception and no half-filled struct gets out.
 */
#include "account/AccountProfile.h"

#include "foundation/Json.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString k(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

AccountProfile AccountProfile::fromJson(const QJsonObject& o)
{
    AccountProfile p;
    p.userID = json::requireString(o, k("user_id"));
    p.phoneNumber = json::optionalString(o, k("phone_number"));
    p.email = json::optionalString(o, k("email"));
    p.syncCustomSettingsEnabled = json::requireBool(o, k("sync_custom_settings_enabled"));
    p.monthlyQuotaSeconds = json::requireInt64(o, k("monthly_quota_seconds"));
    p.bonusQuotaSeconds = json::requireInt64(o, k("bonus_quota_seconds"));
    // An absent total stays without a value, which keeps "not sent" apart from a real 0; the same
    // holds for the other optional counters below.
    p.bonusQuotaTotalSeconds = json::optionalInt64(o, k("bonus_quota_total_seconds"));
    p.consumedQuotaSeconds = json::requireInt64(o, k("consumed_quota_seconds"));
    p.consumedBonusQuotaSeconds = json::optionalInt64(o, k("consumed_bonus_quota_seconds"));
    p.remainingQuotaSeconds = json::requireInt64(o, k("remaining_quota_seconds"));
    p.lifetimeUsageSeconds = json::optionalInt64(o, k("lifetime_usage_seconds"));
    p.todayUsageSeconds = json::optionalInt64(o, k("today_usage_seconds"));
    // Without the key the map stays absent, while an empty object yields a present but empty map.
    // Each value is read under its full path, so a bad entry "x" is reported as
    // "mode_usage_seconds.x".
    if (const auto modes = json::optionalObject(o, k("mode_usage_seconds"))) {
        QMap<QString, qint64> seconds;
        for (auto it = modes->constBegin(); it != modes->constEnd(); ++it)
            seconds.insert(it.key(),
                           json::toInt64(it.value(), u"mode_usage_seconds."_s + it.key()));
        p.modeUsageSeconds = seconds;
    }
    return p;
}

AccountLookupResponse AccountLookupResponse::fromJson(const QJsonObject& o)
{
    AccountLookupResponse r;
    r.exists = json::requireBool(o, k("exists"));
    r.credentialKind = json::requireString(o, k("credential_kind"));
    r.passwordAvailable = json::requireBool(o, k("password_available"));
    r.nextStep = json::requireString(o, k("next_step"));
    return r;
}

// Both tokens and the user id are required, but the session id and the expiry times may be absent,
// so callers have to cope without them.
AccountAuthPayload AccountAuthPayload::fromJson(const QJsonObject& o)
{
    AccountAuthPayload p;
    p.userID = json::requireString(o, k("user_id"));
    p.sessionID = json::optionalString(o, k("session_id"));
    p.accessToken = json::requireString(o, k("access_token"));
    p.accessTokenExpiresAt = json::optionalString(o, k("access_token_expires_at"));
    p.refreshToken = json::requireString(o, k("refresh_token"));
    p.refreshTokenExpiresAt = json::optionalString(o, k("refresh_token_expires_at"));
    return p;
}

} // namespace velliper

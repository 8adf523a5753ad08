#pragma once

#include "account/AccountAPIClient.h"
#include "support/AccountTestSupport.h"
#include "support/NetworkTestSupport.h"

#include <QJsonObject>

#include <exception>
#include <functional>

namespace velliper::test {

inline constexpr char kProfileJson[]
    = R"({"user_id":"u-1","sync_custom_settings_enabled":true,"monthly_quota_seconds":28800,)"
      R"("bonus_quota_seconds":0,"consumed_quota_seconds":10,"remaining_quota_seconds":28790})";

inline QByteArray authPayload(const char* access, const char* refresh, const char* userID = "u-1")
{
    return QStringLiteral(R"({"user_id":"%1","session_id":"s-issued","access_token":"%2",)"
                          R"("refresh_token":"%3"})")
        .arg(QLatin1String(userID), QLatin1String(access), QLatin1String(refresh))
        .toUtf8();
}

// The account service played by a stand-in on the primary route, and a session store over an
// in-memory keychain.
class AccountService
{
public:
    AccountAPIClient client(std::stop_token stop = {})
    {
        AccountAPIClient::Configuration configuration;
        configuration.sessionProvider = session.provider;
        configuration.networkClient = routes.client; // its primary route is the base URL
        configuration.stop = std::move(stop);
        return AccountAPIClient(configuration);
    }

    void signIn(const char* access = "stored-access", const char* refresh = "stored-refresh",
                std::optional<QString> sessionID = std::nullopt)
    {
        session.provider->signIn(sessionValues(QStringLiteral("u-1"), QString::fromLatin1(access),
                                               QString::fromLatin1(refresh), std::move(sessionID)));
    }

    QList<StandInRequest> sent(const char* method, const QString& path) const
    {
        return service().requests(QString::fromLatin1(method), path);
    }

    StandInService& service() const { return const_cast<StandInService&>(routes.primary); }

    TwoRoutes routes;
    FakeKeychainSession session;
};

bool hasHeader(const StandInRequest& request, const QByteArray& name);

QJsonObject bodyObject(const StandInRequest& request);

// Polls `done` from a thread without an event loop (stand-in handlers).
bool pollUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// The exception `body` throws, or none.
std::exception_ptr thrownBy(const std::function<void()>& body);

} // namespace velliper::test

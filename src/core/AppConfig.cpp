/*
 * Decides the service base URL from the bundle's information dictionary and keeps the answer in
 * one mutex-guarded slot. apiBaseURL() holds the lock through the whole decision, so threads
 * racing on the first read get one result and one log line. resolveAPIBaseURL() only judges a
 * value and touches no shared state. A test reset empties the slot, after which the next read
 * decides again.
 */
#include "core/AppConfig.h"

#include "foundation/TestHooks.h"
#include "platform/Bundle.h"

#include <QtGlobal>

#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Deployments set API_BASE_URL in Info.json; this placeholder only keeps a build without it
// from pointing anywhere real.
constexpr char16_t kCanonicalAPIBaseURL[] = u"https://api.velliper.example";

QUrl canonicalAPIBaseURL()
{
    const QUrl url(QString::fromUtf16(kCanonicalAPIBaseURL), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        return url;
    return QUrl::fromLocalFile(u"/"_s);
}

struct DecidedBaseURL
{
    std::mutex mutex;
    std::optional<QUrl> url;

    static DecidedBaseURL& shared()
    {
        // Never deleted, so it stays usable during static destruction; the static initialiser also
        // makes the reset hook register only once.
        static auto* instance = [] {
            auto* created = new DecidedBaseURL;
            registerTestReset([created] {
                std::lock_guard lock(created->mutex);
                created->url.reset();
            });
            return created;
        }();
        return *instance;
    }
};

} // namespace

AppConfig::APIBaseURLDecision AppConfig::resolveAPIBaseURL(const QJsonValue& infoValue)
{
    const QUrl fallback = canonicalAPIBaseURL();
    if (!infoValue.isString()) {
        return {fallback, APIBaseURLDecision::Outcome::Missing,
                u"VelliperMac API_BASE_URL missing; using canonical %1"_s.arg(fallback.toString())};
    }
    const QString text = infoValue.toString().trimmed();
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!text.isEmpty() && url.isValid() && (scheme == u"https" || scheme == u"http")
        && !url.host().isEmpty()) {
        return {url, APIBaseURLDecision::Outcome::Configured, QString()};
    }
    return {fallback, APIBaseURLDecision::Outcome::Invalid,
            u"VelliperMac API_BASE_URL invalid; using canonical %1"_s.arg(fallback.toString())};
}

QUrl AppConfig::apiBaseURL()
{
    auto& decided = DecidedBaseURL::shared();
    std::lock_guard lock(decided.mutex);
    if (!decided.url) {
        const auto decision = resolveAPIBaseURL(Bundle::infoDictionary().value(u"API_BASE_URL"_s));
        if (!decision.logLine.isEmpty())
            qWarning("%s", qUtf8Printable(decision.logLine));
        decided.url = decision.url;
    }
    return *decided.url;
}

} // namespace velliper

/*
 * Checks how the API base URL is chosen and what is logged about the choice. The table test hands
 * single JSON values to resolveAPIBaseURL and inspects the returned decision. The later tests go
 * through apiBaseURL, with a replaced information dictionary as its input and a captured log as
 * its output. That reader keeps its first decision even if the dictionary changes afterwards, so
 * each of these tests must set the dictionary before the first read and needs a process where
 * nothing has read the URL yet.
 */
#include "core/AppConfig.h"

#include "platform/Bundle.h"

#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <future>
#include <gtest/gtest.h>
#include <vector>

using namespace velliper;
using Outcome = AppConfig::APIBaseURLDecision::Outcome;

namespace {

const QString kBuiltIn = QStringLiteral("https://api.velliper.example");
// Both expected log lines spell out the built-in address again, so a new default has to be entered
// in all three constants.
const QString kMissingLine = QStringLiteral(
    "VelliperMac API_BASE_URL missing; using canonical https://api.velliper.example");
const QString kInvalidLine = QStringLiteral(
    "VelliperMac API_BASE_URL invalid; using canonical https://api.velliper.example");

struct BaseURLCase
{
    // Becomes the suffix of the generated test's name, so gtest needs it to be unique and made
    // only of letters, digits and underscores.
    const char* name;
    QJsonValue value;
    Outcome outcome;
    QString url; // the URL's text when configured, else the built-in default
};

// Has to stay in the namespace of BaseURLCase, because gtest finds it by argument-dependent
// lookup.
void PrintTo(const BaseURLCase& c, std::ostream* os)
{
    *os << c.name;
}

class APIBaseURLTable : public ::testing::TestWithParam<BaseURLCase>
{
};

TEST_P(APIBaseURLTable, DecidesValueOutcomeAndLogLine)
{
    const BaseURLCase& c = GetParam();
    const auto decision = AppConfig::resolveAPIBaseURL(c.value);
    EXPECT_EQ(decision.outcome, c.outcome);
    EXPECT_EQ(decision.url.toString(), c.url);
    // Both fallbacks yield the same URL, so the outcome and the log line are what tell them apart.
    switch (c.outcome) {
    case Outcome::Configured:
        EXPECT_TRUE(decision.logLine.isEmpty());
        break;
    case Outcome::Missing:
        EXPECT_EQ(decision.logLine, kMissingLine);
        break;
    case Outcome::Invalid:
        EXPECT_EQ(decision.logLine, kInvalidLine);
        break;
    }
}

// The JSON type separates the two fallbacks: an unusable string is Invalid, even an empty one,
// while a number, boolean, null or absent key is Missing. A usable string needs an http or https
// scheme and a host. For example, "http:svc.example.com" has a scheme, but what follows the colon
// is a path, so it falls back.
INSTANTIATE_TEST_SUITE_P(
    Values, APIBaseURLTable,
    ::testing::Values(
        BaseURLCase {"HttpsWithPath", QStringLiteral("https://svc.example.com/velliper/v1"),
                     Outcome::Configured, QStringLiteral("https://svc.example.com/velliper/v1")},
        BaseURLCase {"TrailingSlashKept", QStringLiteral("https://svc.example.com/"),
                     Outcome::Configured, QStringLiteral("https://svc.example.com/")},
        BaseURLCase {"SpacesAndNewlineTrimmed", QStringLiteral("  https://svc.example.com/api \n"),
                     Outcome::Configured, QStringLiteral("https://svc.example.com/api")},
        BaseURLCase {"HttpWithPort", QStringLiteral("\thttp://10.0.0.2:8080/base\r\n"),
                     Outcome::Configured, QStringLiteral("http://10.0.0.2:8080/base")},
        BaseURLCase {"SchemeInCapitals", QStringLiteral("HTTPS://svc.example.com/Api"),
                     Outcome::Configured, QStringLiteral("https://svc.example.com/Api")},
        BaseURLCase {"OtherScheme", QStringLiteral("ftp://svc.example.com"), Outcome::Invalid,
                     kBuiltIn},
        BaseURLCase {"WebSocketScheme", QStringLiteral("wss://svc.example.com"), Outcome::Invalid,
                     kBuiltIn},
        BaseURLCase {"FileURL", QStringLiteral("file:///etc/hosts"), Outcome::Invalid, kBuiltIn},
        BaseURLCase {"NoScheme", QStringLiteral("svc.example.com/api"), Outcome::Invalid, kBuiltIn},
        BaseURLCase {"SchemeWithoutHost", QStringLiteral("https://"), Outcome::Invalid, kBuiltIn},
        BaseURLCase {"SchemeAndPathOnly", QStringLiteral("http:svc.example.com"), Outcome::Invalid,
                     kBuiltIn},
        BaseURLCase {"Unparsable", QStringLiteral("https://svc example.com"), Outcome::Invalid,
                     kBuiltIn},
        BaseURLCase {"Empty", QStringLiteral(""), Outcome::Invalid, kBuiltIn},
        BaseURLCase {"EmptyAfterTrimming", QStringLiteral(" \n\t "), Outcome::Invalid, kBuiltIn},
        BaseURLCase {"Number", QJsonValue(443), Outcome::Missing, kBuiltIn},
        BaseURLCase {"Boolean", QJsonValue(true), Outcome::Missing, kBuiltIn},
        BaseURLCase {"Null", QJsonValue(QJsonValue::Null), Outcome::Missing, kBuiltIn},
        BaseURLCase {"AbsentKey", QJsonObject().value(QStringLiteral("API_BASE_URL")),
                     Outcome::Missing, kBuiltIn}),
    [](const auto& info) { return std::string(info.param.name); });

// Collects the plain (uncategorised) log lines written while it lives.
class PlainLogCapture
{
public:
    PlainLogCapture()
    {
        // Set before the handler goes in, so a message that arrives at once already finds its
        // capture.
        s_current = this;
        m_previous = qInstallMessageHandler(&PlainLogCapture::handle);
    }
    ~PlainLogCapture()
    {
        // The old handler returns first, so new messages stop coming here before the pointer is
        // cleared.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (s_current && qstrcmp(context.category, "default") == 0) {
            QMutexLocker lock(&s_current->m_mutex);
            s_current->m_lines.append(message);
        }
    }

    // A Qt message handler is a plain function without user data, so it reaches the capture
    // through this pointer; only one capture can be active at a time.
    static inline PlainLogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    // Messages may be logged from any thread; mutable lets the const reader take the lock.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

TEST(AppConfigBaseURL, TakesTheInformationDictionaryValue)
{
    Bundle::setInfoDictionaryForTesting(QJsonObject {
        {QStringLiteral("API_BASE_URL"), QStringLiteral(" https://svc.example.com/v2 \n")}});
    PlainLogCapture log;

    // Many first readers at once still see one decision.
    std::vector<std::future<QUrl>> readers;
    // The async policy forces real threads; a deferred task would only run inside get(), one after
    // another.
    for (int i = 0; i < 8; ++i)
        readers.push_back(std::async(std::launch::async, [] { return AppConfig::apiBaseURL(); }));
    for (auto& reader : readers)
        EXPECT_EQ(reader.get(), QUrl(QStringLiteral("https://svc.example.com/v2")));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(AppConfigBaseURL, IsDecidedOnceAndLoggedOnce)
{
    Bundle::setInfoDictionaryForTesting(
        QJsonObject {{QStringLiteral("API_BASE_URL"), QStringLiteral("ftp://svc.example.com")}});
    PlainLogCapture log;

    EXPECT_EQ(AppConfig::apiBaseURL(), QUrl(kBuiltIn));
    // A valid URL now replaces the bad one, yet the second read must still give the fallback and
    // add no second log line.
    Bundle::setInfoDictionaryForTesting(
        QJsonObject {{QStringLiteral("API_BASE_URL"), QStringLiteral("https://svc.example.com")}});
    EXPECT_EQ(AppConfig::apiBaseURL(), QUrl(kBuiltIn));
    EXPECT_EQ(log.lines(), QStringList {kInvalidLine});
}

TEST(AppConfigBaseURL, MissingKeyLogsMissing)
{
    Bundle::setInfoDictionaryForTesting(QJsonObject {
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.norvessa.velliper.mac")}});
    PlainLogCapture log;

    EXPECT_EQ(AppConfig::apiBaseURL(), QUrl(kBuiltIn));
    EXPECT_EQ(log.lines(), QStringList {kMissingLine});
}

} // namespace

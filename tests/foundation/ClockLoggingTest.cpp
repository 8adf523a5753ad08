#include "foundation/Clock.h"
#include "foundation/Logging.h"

#include <QLoggingCategory>

#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace velliper;

namespace {

double raw(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

TEST(Clock, UptimeIsTheMonotonicClockAndContinuousTheBootClock)
{
    struct Case
    {
        const char* name;
        clockid_t id;
        double (*read)();
    };
    const Case cases[] = {
        {"uptime", CLOCK_MONOTONIC, [] { return uptimeSeconds(); }},
        {"continuous", CLOCK_BOOTTIME, [] { return continuousSeconds(); }},
        {"system uptime", CLOCK_MONOTONIC, [] { return Clock::system().uptime(); }},
        {"system continuous", CLOCK_BOOTTIME, [] { return Clock::system().continuous(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double before = raw(c.id);
        const double value = c.read();
        const double after = raw(c.id);
        EXPECT_LE(before, value);
        EXPECT_LE(value, after);
    }
    // Time asleep counts only for the continuous clock.
    EXPECT_GE(continuousSeconds(), uptimeSeconds());
}

TEST(Clock, NeverGoesBackwards)
{
    double lastUptime = uptimeSeconds();
    double lastContinuous = continuousSeconds();
    for (int i = 0; i < 10000; ++i) {
        const double uptime = uptimeSeconds();
        const double continuous = continuousSeconds();
        ASSERT_GE(uptime, lastUptime);
        ASSERT_GE(continuous, lastContinuous);
        lastUptime = uptime;
        lastContinuous = continuous;
    }
}

TEST(Clock, SystemWallClockIsUtcNow)
{
    Clock& clock = Clock::system();
    EXPECT_EQ(&clock, &Clock::system());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = clock.now();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// ---- logging categories ---------------------------------------------------------------------

TEST(LogCategory, NamesFollowTheSubsystemAndAreShared)
{
    const QLoggingCategory& network = logCategory("MacNetworkClient");
    EXPECT_STREQ(network.categoryName(), "com.norvessa.velliper.mac.MacNetworkClient");
    EXPECT_EQ(&network, &logCategory("MacNetworkClient"));
    const std::string dynamic = std::string("Dict") + "ation";
    EXPECT_EQ(&logCategory(dynamic.c_str()), &logCategory("Dictation"));
    EXPECT_NE(&logCategory("Dictation"), &network);

    // Names stay valid however many categories come later.
    for (int i = 0; i < 500; ++i)
        logCategory(("Generated" + std::to_string(i)).c_str());
    EXPECT_STREQ(network.categoryName(), "com.norvessa.velliper.mac.MacNetworkClient");
    EXPECT_STREQ(logCategory("Generated7").categoryName(), "com.norvessa.velliper.mac.Generated7");
}

TEST(LogCategory, InfoAndAboveByDefaultAndRulesApply)
{
    const QLoggingCategory& category = logCategory("Rules");
    EXPECT_FALSE(category.isDebugEnabled());
    EXPECT_TRUE(category.isInfoEnabled());
    EXPECT_TRUE(category.isWarningEnabled());

    QLoggingCategory::setFilterRules(QStringLiteral("com.norvessa.velliper.mac.*.debug=true\n"
                                                    "com.norvessa.velliper.mac.Rules.info=false"));
    EXPECT_TRUE(category.isDebugEnabled());
    EXPECT_FALSE(category.isInfoEnabled());
    EXPECT_TRUE(logCategory("CreatedAfterTheRules").isDebugEnabled());
    QLoggingCategory::setFilterRules(QString());
}

namespace {
std::mutex capturedMutex;
std::vector<std::pair<std::string, QString>> captured;
void capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard lock(capturedMutex);
    captured.emplace_back(context.category ? context.category : "", message);
}
} // namespace

TEST(LogCategory, MessagesCarryTheCategoryName)
{
    const auto previous = qInstallMessageHandler(capture);
    qCWarning(logCategory("Session")) << "[Session] start";
    qCDebug(logCategory("Session")) << "hidden";
    qInstallMessageHandler(previous);
    std::lock_guard lock(capturedMutex);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured.front().first, "com.norvessa.velliper.mac.Session");
    EXPECT_EQ(captured.front().second, QStringLiteral("[Session] start"));
}

TEST(LogCategory, ConcurrentFirstUseGivesOneCategory)
{
    std::vector<const QLoggingCategory*> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                seen[t] = &logCategory(("Race" + std::to_string(i)).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 1u);
    EXPECT_STREQ(seen.front()->categoryName(), "com.norvessa.velliper.mac.Race199");
}

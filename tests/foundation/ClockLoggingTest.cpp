/*
 * Checks the process clocks against the kernel's own and the logging categories against their
 * naming and filtering rules. A clock reading is bracketed between two raw reads of the same
 * kernel clock, so no tolerance is needed. The category tests walk allLogCategories(), then change
 * two pieces of process-wide Qt state, the filter rules and the message handler, and put them back
 * before they end.
 */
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

// Whole seconds plus nanoseconds as one double: 12 s and 500000000 ns give 12.5.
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
    // The lambdas capture nothing, so they convert to the plain function pointer in `read`; that
    // lets free functions and Clock methods share one table.
    const Case cases[] = {
        {"uptime", CLOCK_MONOTONIC, [] { return uptimeSeconds(); }},
        {"continuous", CLOCK_BOOTTIME, [] { return continuousSeconds(); }},
        {"system uptime", CLOCK_MONOTONIC, [] { return Clock::system().uptime(); }},
        {"system continuous", CLOCK_BOOTTIME, [] { return Clock::system().continuous(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Once the machine has slept, the two kernel clocks differ by the time asleep, and a value
        // read from the wrong one falls outside this bracket.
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
        // Equal readings are allowed, since two calls may fall on the same tick; a smaller one
        // ends the test at once.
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
    // QDateTime compares instants whatever their time zone, so the bracket below would also accept
    // local time; this line pins UTC.
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// ---- logging categories ---------------------------------------------------------------------

TEST(LogCategory, EveryCategoryOfTheListIsNamedUnderTheSubsystemOnce)
{
    const auto categories = allLogCategories();
    ASSERT_FALSE(categories.empty());
    std::set<std::string> names;
    for (const LogCategoryFunction category : categories) {
        const std::string name = category().categoryName();
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        EXPECT_EQ(name.rfind("com.norvessa.velliper.mac.", 0), 0u) << name;
        // sizeof counts the terminating null: the prefix has 26 characters, so the search starts
        // at index 27, the second letter of the last part ("e" in Network). A further dot from
        // there on fails.
        EXPECT_EQ(name.find('.', sizeof "com.norvessa.velliper.mac."), std::string::npos) << name;
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        EXPECT_EQ(&category(), &category()) << "one object per category";
    }
    EXPECT_STREQ(lcNetwork().categoryName(), "com.norvessa.velliper.mac.Network");
    EXPECT_EQ(names.count("com.norvessa.velliper.mac.AudioInput"), 1u);
    EXPECT_STREQ(lcSettings().categoryName(), "com.norvessa.velliper.mac.Settings");
}

TEST(LogCategory, InfoAndAboveByDefaultAndRulesApply)
{
    for (const LogCategoryFunction category : allLogCategories()) {
        SCOPED_TRACE(category().categoryName());
        EXPECT_FALSE(category().isDebugEnabled());
        EXPECT_TRUE(category().isInfoEnabled());
        EXPECT_TRUE(category().isWarningEnabled());
    }

    // Later rules win where two match. Recall gets debug from the wildcard and loses info to the
    // second line, while Account is touched by the wildcard alone.
    QLoggingCategory::setFilterRules(QStringLiteral("com.norvessa.velliper.mac.*.debug=true\n"
                                                    "com.norvessa.velliper.mac.Recall.info=false"));
    EXPECT_TRUE(lcRecall().isDebugEnabled());
    EXPECT_FALSE(lcRecall().isInfoEnabled());
    EXPECT_TRUE(lcAccount().isDebugEnabled());
    EXPECT_TRUE(lcAccount().isInfoEnabled());
    // The rules hold for the whole process, so they are cleared for later tests. Existing category
    // objects follow at once, as the next line shows.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(lcRecall().isDebugEnabled());
}

namespace {
std::mutex capturedMutex;
std::vector<std::pair<std::string, QString>> captured;
// Qt may call a message handler from whichever thread logs, hence the lock. A null category is
// stored as "", because std::string cannot be built from a null pointer.
void capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard lock(capturedMutex);
    captured.emplace_back(context.category ? context.category : "", message);
}
} // namespace

TEST(LogCategory, MessagesCarryTheCategoryName)
{
    const auto previous = qInstallMessageHandler(capture);
    qCWarning(lcAccount()) << "[Account] start";
    // Debug is off by default, so this is dropped before it reaches the handler and one captured
    // message remains.
    qCDebug(lcAccount()) << "hidden";
    // Restored before the assertions, because a failing ASSERT returns early and would leave
    // `capture` installed.
    qInstallMessageHandler(previous);
    std::lock_guard lock(capturedMutex);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured.front().first, "com.norvessa.velliper.mac.Account");
    EXPECT_EQ(captured.front().second, QStringLiteral("[Account] start"));
}

TEST(LogCategory, ConcurrentFirstUseGivesOneCategory)
{
    // Sized before the threads start, so each thread appends to its own element and the outer
    // vector never moves; no lock is needed.
    std::vector<std::vector<const QLoggingCategory*>> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (const LogCategoryFunction category : allLogCategories())
                seen[t].push_back(&category());
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& list : seen)
        EXPECT_EQ(list, seen.front());
}

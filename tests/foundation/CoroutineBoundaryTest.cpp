/*
 * Tests what becomes of an error in a coroutine that nobody awaits, and whether a flow can tell
 * that its session changed while it was suspended. For runDetached, the fixture watches the two
 * places where an escaped error shows: a recorder set as the shared one, and a message handler
 * that keeps warnings. For SessionGuard, a coroutine sleeps while the test changes or deletes the
 * session's owner, then reports what the guard answers. The delays run on Qt timers, so the tests
 * wait with test::waitUntil instead of blocking.
 */
#include "foundation/Error.h"
#include "foundation/EscapedErrors.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/SessionGuard.h"
#include "foundation/ThreadTestSupport.h"
#include "support/TestEnvironment.h"

#include <QObject>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace velliper;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::RecordingRecorder;

namespace {

std::mutex warningsMutex;
QStringList warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtWarningMsg)
        return;
    std::lock_guard lock(warningsMutex);
    // Stored as category, space, message, which is why the tests look for
    // "com.norvessa.velliper.mac.Network [Escaped] ..." at the start of a line.
    warnings << QString::fromLatin1(context.category) + u' ' + message;
}

// Installs a recorder and a message handler for one test.
class RunDetachedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shared recorder belongs to the process. Setting it before each test also undoes the
        // nullptr that one test here installs.
        EscapedErrorRecorder::setShared(recorder);
        {
            // The list outlives the fixture, so lines kept by an earlier test would otherwise be
            // counted in this one.
            std::lock_guard lock(warningsMutex);
            warnings.clear();
        }
        previousHandler = qInstallMessageHandler(captureWarnings);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    // Returns a copy made under the lock, so a caller can walk it while the handler goes on
    // appending.
    QStringList capturedWarnings()
    {
        std::lock_guard lock(warningsMutex);
        return warnings;
    }

    std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
    QtMessageHandler previousHandler = nullptr;
};

// With a delay of 0 the await is skipped and the throw happens during the call itself, since a
// QCoro task starts running at once. A positive delay throws later, when the event loop resumes
// the coroutine. `reachedEnd` is set just before the throw and must outlive the task.
QCoro::Task<int> failAfter(std::chrono::milliseconds delay, bool* reachedEnd)
{
    if (delay > 0ms)
        co_await QCoro::sleepFor(delay);
    *reachedEnd = true;
    throw URLError(URLErrorCode::networkConnectionLost, u"连接中断"_s);
}

QCoro::Task<> succeedAfter(std::chrono::milliseconds delay, bool* done)
{
    co_await QCoro::sleepFor(delay);
    *done = true;
}

// Sets `done` before it throws, so a test can wait for the flag and know that the cancellation is
// about to leave the coroutine.
QCoro::Task<> cancelledAfter(std::chrono::milliseconds delay, bool* done)
{
    co_await QCoro::sleepFor(delay);
    *done = true;
    throw CancellationError();
}

} // namespace

// An error thrown before the first suspension and one thrown after it are both seen, with the
// category and the flow's name; nothing is dropped silently.
TEST_F(RunDetachedTest, AnEscapedErrorIsLoggedAndRecorded)
{
    for (const auto delay : {0ms, 30ms}) {
        SCOPED_TRACE(delay.count());
        // The recorder is emptied for each delay, so one entry is expected per pass. The warnings
        // are left to pile up and are counted after the loop: two delays, two lines.
        recorder->clear();
        bool reachedEnd = false;
        runDetached(failAfter(delay, &reachedEnd), lcNetwork(), u"probe.start"_s);
        ASSERT_TRUE(test::waitUntil([&] { return !recorder->entries().empty(); }, 20000));
        EXPECT_TRUE(reachedEnd);
        ASSERT_EQ(recorder->entries().size(), 1u);
        const auto entry = recorder->entries().front();
        EXPECT_EQ(entry.category, u"com.norvessa.velliper.mac.Network"_s);
        EXPECT_EQ(entry.where, u"probe.start"_s);
        EXPECT_EQ(entry.domain, QString::fromUtf16(kURLErrorDomain));
        EXPECT_EQ(entry.code, URLErrorCode::networkConnectionLost);
    }
    const QStringList logged = capturedWarnings();
    ASSERT_EQ(logged.size(), 2);
    for (const QString& line : logged) {
        EXPECT_TRUE(line.startsWith(
            u"com.norvessa.velliper.mac.Network [Escaped] error where=probe.start"_s))
            << line.toStdString();
        EXPECT_FALSE(line.contains(u"连接中断"_s)) << "messages stay out of the log";
    }
}

TEST_F(RunDetachedTest, FinishedAndCancelledTasksRecordNothing)
{
    bool succeeded = false;
    bool cancelled = false;
    runDetached(succeedAfter(10ms, &succeeded), lcTasks());
    runDetached(cancelledAfter(10ms, &cancelled), lcTasks());
    ASSERT_TRUE(test::waitUntil([&] { return succeeded && cancelled; }, 20000));
    // The flags are set just before the tasks end. The extra turn of the event loop leaves time
    // for a wrongly recorded outcome to show up.
    test::spinEventLoop(20);
    EXPECT_TRUE(recorder->entries().empty());
    EXPECT_TRUE(capturedWarnings().isEmpty());
}

TEST_F(RunDetachedTest, WithoutARecorderTheErrorIsStillLogged)
{
    EscapedErrorRecorder::setShared(nullptr);
    bool reachedEnd = false;
    runDetached(failAfter(5ms, &reachedEnd), lcAccount(), u"signin"_s);
    // With no recorder set there is no entry to wait for, so the log line itself is the signal.
    ASSERT_TRUE(test::waitUntil([&] { return !capturedWarnings().isEmpty(); }, 20000));
    EXPECT_TRUE(capturedWarnings().front().contains(u"[Escaped] error where=signin"_s));
}

// ---- SessionGuard ---------------------------------------------------------------------------

namespace {

// A minimal owner. It is a QObject that the test can delete during an await, and its accessor
// returns a reference to a member that startSession overwrites, so a guard that kept the reference
// would always see its own session as current.
class SessionOwner : public QObject
{
public:
    const QString& currentSessionID() const { return m_session; }
    void startSession(const QString& id) { m_session = id; }

private:
    QString m_session;
};

// A flow of the kind the guard is for: it awaits, then reports what the guard answered.
QCoro::Task<> awaitThenCheck(SessionOwner* owner, std::vector<bool>* answers)
{
    // The guard takes the id that is current on entry and lives in the coroutine frame across the
    // await. After the await the flow asks the guard and leaves `owner` alone, because the object
    // may be gone by then.
    const SessionGuard guard(owner, &SessionOwner::currentSessionID);
    answers->push_back(guard.isCurrent());
    co_await QCoro::sleepFor(20ms);
    answers->push_back(guard.isCurrent());
    answers->push_back(guard.owner() != nullptr);
}

} // namespace

TEST(SessionGuard, AnswersWhetherTheSessionIsStillCurrentAfterAnAwait)
{
    struct Case
    {
        const char* what;
        // Takes the pointer by reference so that the deleting case can null it; the delete at the
        // end of the loop then does nothing.
        std::function<void(SessionOwner*&)> duringAwait;
        bool stillCurrent;
    };
    const std::vector<Case> cases {
        {"nothing changed", [](SessionOwner*&) {}, true},
        {"a newer session", [](SessionOwner*& owner) { owner->startSession(u"B"_s); }, false},
        {"same id again after a change",
         [](SessionOwner*& owner) {
             owner->startSession(u"B"_s);
             // The guard compares ids and does not count changes, so going from A to B and back to
             // A counts as current again.
             owner->startSession(u"A"_s);
         },
         true},
        {"owner deleted",
         [](SessionOwner*& owner) {
             delete owner;
             owner = nullptr;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* owner = new SessionOwner;
        owner->startSession(u"A"_s);
        std::vector<bool> answers;
        auto flow = awaitThenCheck(owner, &answers);
        // The task has already run up to its sleep, so exactly one answer exists. This proves that
        // the change below happens during the await.
        ASSERT_EQ(answers, std::vector<bool> {true});
        c.duringAwait(owner);
        ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 3; }, 20000));
        EXPECT_EQ(answers[1], c.stillCurrent);
        // owner() gives null for a deleted owner and also for a living one whose session has moved
        // on: in the "a newer session" case the object still exists, yet false is expected.
        EXPECT_EQ(answers[2], c.stillCurrent);
        delete owner;
    }
}

TEST(SessionGuard, GuardsAGivenSessionAndKeepsItsOwnCopyOfTheId)
{
    SessionOwner owner;
    owner.startSession(u"current"_s);
    // The third argument names the session to guard in place of the current one, so this guard
    // starts out not current.
    const SessionGuard other(&owner, &SessionOwner::currentSessionID, u"earlier"_s);
    EXPECT_FALSE(other.isCurrent());

    const SessionGuard guard(&owner, &SessionOwner::currentSessionID);
    // remove_cvref_t strips const and references, so this pins the type alone; the checks after
    // the next startSession prove that the id was copied.
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(guard.sessionId())>, QString>);
    owner.startSession(u"next"_s); // the accessor returned a reference; the guard copied the id
    EXPECT_EQ(guard.sessionId(), u"current"_s);
    EXPECT_FALSE(guard.isCurrent());
    // The same guard turns from false to true, so isCurrent() is worked out at each call and a
    // false answer is not final.
    owner.startSession(u"earlier"_s);
    EXPECT_TRUE(other.isCurrent());
    EXPECT_EQ(other.owner(), &owner);
}

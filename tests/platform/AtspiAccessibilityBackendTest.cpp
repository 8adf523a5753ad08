#include "platform/atspi/AtspiAccessibilityBackend.h"

#include "platform/atspi/AccessibilityBusCheck.h"
#include "platform/atspi/AccessibilityBusProbe.h"
#include "platform/atspi/AtspiConnection.h"
#include "platform/x11/X11AccessibilityBus.h"
#include "support/AccessibilityBusStandIns.h"
#include "support/ChildProcess.h"
#include "support/NamedCases.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"
#include "support/SilentBus.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/XTestKeyboard.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <signal.h>
#include <thread>

using namespace velliper;
using namespace Qt::StringLiterals;
using velliper::test::TextTargetWindow;
using velliper::test::waitUntil;

namespace {

// The test session's accessibility bus and X server with our text target window on it.
class AtspiBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([&] { return backend.isTrusted(); }))
            << "no accessibility bus in this session";
        window = TextTargetWindow::start(toolkit());
        ASSERT_TRUE(window);
    }
    virtual TextTargetWindow::Toolkit toolkit() const { return TextTargetWindow::Toolkit::Qt; }

    // Focuses a field of the window and waits until the backend names it as focused.
    AccessibleElement focus(const QString& field, AccessibleRole role)
    {
        std::optional<AccessibleElement> found;
        const bool named = waitUntil(
            [&] {
                window->focus(field);
                found = backend.focusedElement();
                return found && backend.processId(*found) == window->pid()
                    && backend.describe(*found).role == role;
            },
            15000);
        EXPECT_TRUE(named) << "the backend did not find the focused " << field.toStdString();
        return found.value_or(AccessibleElement());
    }

    AtspiAccessibilityBackend backend;
    std::unique_ptr<TextTargetWindow> window;
};

TEST_F(AtspiBackendTest, DescribesTheFocusedLineEdit)
{
    const AccessibleElement line = focus(u"line"_s, AccessibleRole::TextField);
    const AccessibleElementInfo info = backend.describe(line);
    EXPECT_EQ(info.processId, qint32(window->pid()));
    EXPECT_EQ(info.applicationName, u"velliper-text-target"_s);
    EXPECT_FALSE(info.roleName.isEmpty());
    EXPECT_FALSE(info.subrole);
    EXPECT_TRUE(info.capabilities.testFlag(AccessibleCapability::Value));
    EXPECT_TRUE(info.capabilities.testFlag(AccessibleCapability::SelectedTextRange));
    EXPECT_TRUE(info.capabilities.testFlag(AccessibleCapability::StringForRange));
    EXPECT_TRUE(info.capabilities.testFlag(AccessibleCapability::EditableText));
    EXPECT_TRUE(info.capabilities.testFlag(AccessibleCapability::Focused));
    EXPECT_FALSE(info.capabilities.testFlag(AccessibleCapability::VisibleCharacterRange));
    EXPECT_EQ(backend.isFocused(line), true);
    EXPECT_FALSE(backend.visibleRange(line));

    // Identity is the bus address: a second lookup gives an equal element.
    const auto again = backend.focusedElement();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, line);
    EXPECT_EQ(qHash(*again), qHash(line));
    EXPECT_FALSE(line.busName().isEmpty());
    EXPECT_TRUE(line.objectPath().startsWith(u'/'));
}

TEST_F(AtspiBackendTest, ReadsTextAndSelectionInUtf16Positions)
{
    const AccessibleElement line = focus(u"line"_s, AccessibleRole::TextField);
    // An emoji outside the BMP is two UTF-16 units: positions after it show the unit in use.
    window->setText(u"line"_s, u"a😀北京 hello"_s);
    window->select(u"line"_s, 3, 2); // "北京"
    EXPECT_EQ(backend.text(line), u"a😀北京 hello"_s);
    EXPECT_EQ(backend.selectedRange(line), (TextRange {3, 2}));
    const TextRangeRead emoji = backend.textInRange(line, {1, 2});
    EXPECT_EQ(emoji.text, u"😀"_s);
    EXPECT_FALSE(emoji.error);
    EXPECT_EQ(backend.textInRange(line, {3, 40}).text, u"北京 hello"_s);

    window->select(u"line"_s, 5, 0);
    EXPECT_EQ(backend.selectedRange(line), (TextRange {5, 0})); // the caret

    const TextRangeRead empty = backend.textInRange(line, {2, 0});
    EXPECT_FALSE(empty.text);
    EXPECT_EQ(empty.error, AccessibilityError::IllegalArgument);
}

TEST_F(AtspiBackendTest, ReadsTheMultiLineEditor)
{
    const AccessibleElement editor = focus(u"editor"_s, AccessibleRole::TextArea);
    window->setText(u"editor"_s, u"第一行\n第二行"_s);
    EXPECT_EQ(backend.text(editor), u"第一行\n第二行"_s);
    window->select(u"editor"_s, 4, 3);
    EXPECT_EQ(backend.selectedRange(editor), (TextRange {4, 3}));
}

TEST_F(AtspiBackendTest, FollowsTheFocusBetweenFields)
{
    const AccessibleElement line = focus(u"line"_s, AccessibleRole::TextField);
    const AccessibleElement editor = focus(u"editor"_s, AccessibleRole::TextArea);
    EXPECT_FALSE(line == editor);
    EXPECT_EQ(backend.isFocused(line), false);
    EXPECT_EQ(backend.isFocused(editor), true);
}

TEST_F(AtspiBackendTest, FindsTheWindowAndItsFields)
{
    const AccessibleElement line = focus(u"line"_s, AccessibleRole::TextField);
    const auto window = backend.window(line);
    ASSERT_TRUE(window);
    EXPECT_EQ(backend.activeWindow(), window);
    EXPECT_EQ(backend.window(*window), window) << "a window is its own window";

    // The line edit is among the window's descendants.
    std::vector<AccessibleElement> queue = backend.children(*window);
    bool found = false;
    for (size_t i = 0; i < queue.size() && i < 200 && !found; ++i) {
        found = queue[i] == line;
        for (const auto& child : backend.children(queue[i]))
            queue.push_back(child);
    }
    EXPECT_TRUE(found);
}

TEST_F(AtspiBackendTest, FollowsAnEditTypedWithXTest)
{
    const AccessibleElement line = focus(u"line"_s, AccessibleRole::TextField);
    window->setText(u"line"_s, u"北京"_s);
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    ASSERT_TRUE(keyboard.type(u" Hi!"_s));
    EXPECT_TRUE(waitUntil([&] { return backend.text(line) == u"北京 Hi!"_s; }, 5000))
        << backend.text(line).value_or(u"<none>"_s).toStdString();
    EXPECT_EQ(backend.selectedRange(line), (TextRange {6, 0}));
    ASSERT_TRUE(keyboard.tapBackspace(2));
    EXPECT_TRUE(waitUntil([&] { return backend.text(line) == u"北京 H"_s; }, 5000));
    EXPECT_EQ(window->state(u"line"_s).text, u"北京 H"_s);
}

TEST_F(AtspiBackendTest, RefusesThePasswordField)
{
    window->setText(u"password"_s, u"secret"_s);
    const AccessibleElement password = focus(u"password"_s, AccessibleRole::PasswordText);
    const AccessibleCapabilities offered = backend.describe(password).capabilities;
    EXPECT_FALSE(offered.testFlag(AccessibleCapability::Value));
    EXPECT_FALSE(offered.testFlag(AccessibleCapability::EditableText));
    EXPECT_FALSE(backend.text(password));
    EXPECT_FALSE(backend.selectedRange(password));
    const TextRangeRead read = backend.textInRange(password, {0, 3});
    EXPECT_FALSE(read.text);
    EXPECT_TRUE(read.error);
    EXPECT_EQ(backend.insertText(password, u"typed"_s), TextInsertionResult::Refused);
    EXPECT_EQ(window->state(u"password"_s).text, u"secret"_s);
}

struct InsertionCase : test::NamedCase
{
    QString field;
    AccessibleRole role;
    QString initial;
    int selectionStart;
    int selectionLength;
    QString inserted;
    QString expected;
    int expectedCursor;
};

class AtspiInsertionTest : public AtspiBackendTest,
                           public ::testing::WithParamInterface<InsertionCase>
{
};

TEST_P(AtspiInsertionTest, InsertsAtTheCaretAsTypingWould)
{
    const InsertionCase& c = GetParam();
    const AccessibleElement field = focus(c.field, c.role);
    window->setText(c.field, c.initial);
    window->select(c.field, c.selectionStart, c.selectionLength);
    EXPECT_EQ(backend.insertText(field, c.inserted), TextInsertionResult::Inserted);
    const TextTargetWindow::FieldState state = window->state(c.field);
    EXPECT_EQ(state.text, c.expected);
    EXPECT_EQ(state.cursor, c.expectedCursor);
    EXPECT_EQ(backend.text(field), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, AtspiInsertionTest,
                         ::testing::Values(InsertionCase {{"LineMiddle"},
                                                          u"line"_s,
                                                          AccessibleRole::TextField,
                                                          u"你好世界"_s,
                                                          2,
                                                          0,
                                                          u"😀abc"_s,
                                                          u"你好😀abc世界"_s,
                                                          7},
                                           InsertionCase {{"LineReplacesSelection"},
                                                          u"line"_s,
                                                          AccessibleRole::TextField,
                                                          u"我在北经工作"_s,
                                                          2,
                                                          2,
                                                          u"北京"_s,
                                                          u"我在北京工作"_s,
                                                          4},
                                           InsertionCase {{"LineEmpty"},
                                                          u"line"_s,
                                                          AccessibleRole::TextField,
                                                          u""_s,
                                                          0,
                                                          0,
                                                          u" leading spaces"_s,
                                                          u" leading spaces"_s,
                                                          15},
                                           InsertionCase {{"EditorSecondLine"},
                                                          u"editor"_s,
                                                          AccessibleRole::TextArea,
                                                          u"第一行\n第二行"_s,
                                                          4,
                                                          0,
                                                          u"新的"_s,
                                                          u"第一行\n新的第二行"_s,
                                                          6},
                                           InsertionCase {{"EditorLines"},
                                                          u"editor"_s,
                                                          AccessibleRole::TextArea,
                                                          u"end"_s,
                                                          0,
                                                          0,
                                                          u"一\n二\n"_s,
                                                          u"一\n二\nend"_s,
                                                          4}),
                         test::CaseName());

// Into whatever has the focus, as dictation inserts: several lines only into a text area.
struct FocusedInsertionCase : test::NamedCase
{
    QString field;
    AccessibleRole role;
    QStringList lines;
    std::optional<TextInsertionResult> result;
    bool editable;
    QString expected; // the field's text: "前" with the caret at its end, or as selected below
    int selectionStart = 1;
    int selectionLength = 0;
};

class AtspiFocusedInsertionTest : public AtspiBackendTest,
                                  public ::testing::WithParamInterface<FocusedInsertionCase>
{
};

TEST_P(AtspiFocusedInsertionTest, TakesTheLinesWhereTheyFit)
{
    const FocusedInsertionCase& c = GetParam();
    focus(c.field, c.role);
    window->setText(c.field, u"前"_s);
    window->select(c.field, c.selectionStart, c.selectionLength);
    const FocusedInsertion insertion = backend.insertIntoFocused(c.lines);
    EXPECT_EQ(insertion.result, c.result);
    EXPECT_EQ(insertion.editable, c.editable);
    EXPECT_FALSE(insertion.terminal);
    EXPECT_EQ(window->state(c.field).text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, AtspiFocusedInsertionTest,
                         ::testing::Values(FocusedInsertionCase {{"LineOneLine"},
                                                                 u"line"_s,
                                                                 AccessibleRole::TextField,
                                                                 {u"今天😀开会"_s},
                                                                 TextInsertionResult::Inserted,
                                                                 true,
                                                                 u"前今天😀开会"_s},
                                           // A line feed would be lost in a single-line field, or
                                           // submit it: typed instead.
                                           FocusedInsertionCase {{"LineSeveralLines"},
                                                                 u"line"_s,
                                                                 AccessibleRole::TextField,
                                                                 {u"一"_s, u"二"_s},
                                                                 std::nullopt,
                                                                 true,
                                                                 u"前"_s},
                                           FocusedInsertionCase {{"EditorSeveralLines"},
                                                                 u"editor"_s,
                                                                 AccessibleRole::TextArea,
                                                                 {u"一"_s, u"二"_s},
                                                                 TextInsertionResult::Inserted,
                                                                 true,
                                                                 u"前一\n二"_s},
                                           FocusedInsertionCase {{"LineReplacesSelection"},
                                                                 u"line"_s,
                                                                 AccessibleRole::TextField,
                                                                 {u"后"_s},
                                                                 TextInsertionResult::Inserted,
                                                                 true,
                                                                 u"后"_s,
                                                                 0,
                                                                 1},
                                           FocusedInsertionCase {{"PasswordIsNeverWritten"},
                                                                 u"password"_s,
                                                                 AccessibleRole::PasswordText,
                                                                 {u"secret"_s},
                                                                 std::nullopt,
                                                                 false,
                                                                 u"前"_s}),
                         test::CaseName());

TEST_F(AtspiBackendTest, AHungApplicationCostsOneTimeOutThenFailsFast)
{
    const AccessibleElement line = focus(u"line"_s, AccessibleRole::TextField);
    window->setText(u"line"_s, u"readable"_s);
    ASSERT_EQ(backend.text(line), u"readable"_s);

    ASSERT_EQ(::kill(pid_t(window->pid()), SIGSTOP), 0);
    QElapsedTimer first;
    first.start();
    EXPECT_FALSE(backend.text(line));
    EXPECT_LT(first.elapsed(), 2000);
    QElapsedTimer later;
    later.start();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(backend.text(line));
        EXPECT_FALSE(backend.selectedRange(line));
        EXPECT_EQ(backend.insertText(line, u"x"_s), TextInsertionResult::Failed);
        EXPECT_FALSE(backend.insertIntoFocused({u"x"_s}).result);
    }
    EXPECT_LT(later.elapsed(), 500) << "requests to a hung application must fail at once";
    ASSERT_EQ(::kill(pid_t(window->pid()), SIGCONT), 0);

    // Readable again once the back-off has passed.
    EXPECT_TRUE(waitUntil([&] { return backend.text(line) == u"readable"_s; }, 10000));
}

// Dictating into a frozen application: the questions sent together cost one time-out, not one each.
TEST_F(AtspiBackendTest, AHungApplicationCostsOneTimeOutForAFocusedInsertion)
{
    focus(u"line"_s, AccessibleRole::TextField);
    window->setText(u"line"_s, u"前"_s);
    ASSERT_EQ(::kill(pid_t(window->pid()), SIGSTOP), 0);
    QElapsedTimer elapsed;
    elapsed.start();
    const FocusedInsertion insertion = backend.insertIntoFocused({u"x"_s});
    const qint64 took = elapsed.elapsed();
    ASSERT_EQ(::kill(pid_t(window->pid()), SIGCONT), 0);
    EXPECT_FALSE(insertion.result);
    EXPECT_LT(took, 1200) << "each question waited out its own time-out";
    EXPECT_EQ(window->state(u"line"_s).text, u"前"_s);
}

// GTK applications answer over a connection of their own, which libatspi opens beside the bus.
class AtspiGtkApplicationTest : public AtspiBackendTest
{
protected:
    TextTargetWindow::Toolkit toolkit() const override { return TextTargetWindow::Toolkit::Gtk; }
};

// The GUI thread runs its loop while the requests go out, as in the program: no answer may get
// lost to it (each lost answer costs a whole time-out and marks the application hung).
TEST_F(AtspiGtkApplicationTest, EveryAnswerArrivesWhileTheGuiThreadRunsItsLoop)
{
    const AccessibleElement line = focus(u"line"_s, AccessibleRole::TextField);
    window->setText(u"line"_s, u"readable"_s);
    ASSERT_TRUE(waitUntil([&] { return backend.text(line) == u"readable"_s; }));

    std::atomic<int> unanswered = 0;
    std::atomic<bool> done = false;
    QElapsedTimer elapsed;
    elapsed.start();
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            if (backend.text(line) != u"readable"_s || !backend.selectedRange(line))
                ++unanswered;
        }
        done = true;
        QCoreApplication::instance()->thread()->eventDispatcher()->wakeUp();
    });
    // Waiting in its poll, as the program's GUI thread does between events.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    reader.join();
    EXPECT_EQ(unanswered, 0) << "in " << elapsed.elapsed() << " ms";
}

// GTK counts insertion lengths in UTF-8 bytes.
TEST_F(AtspiGtkApplicationTest, InsertsIntoTheFocusedFieldInItsOwnUnits)
{
    focus(u"line"_s, AccessibleRole::TextField);
    window->setText(u"line"_s, QString());
    const FocusedInsertion insertion = backend.insertIntoFocused({u"今天😀开会"_s});
    EXPECT_EQ(insertion.result, TextInsertionResult::Inserted);
    EXPECT_EQ(window->waitForText(u"line"_s, u"今天😀开会"_s), u"今天😀开会"_s);
}

} // namespace

// A program whose accessibility thread is inside a request that waits long for its answer when
// the application object goes (the way out's end).
VELLIPER_CHILD_MAIN(leaveWhileTheAccessibilityThreadWaits)
{
    AtspiConnection& connection = AtspiConnection::shared();
    if (!connection.run([&] { return connection.ensureStarted(); }))
        return 3;
    connection.post([] { std::this_thread::sleep_for(std::chrono::seconds(60)); });
    return 0;
}

namespace {

TEST(AtspiConnectionStop, AThreadThatCannotEndSoonDoesNotHoldTheWayOut)
{
    auto program = test::startChild(u"leaveWhileTheAccessibilityThreadWaits"_s);
    // The stop's own wait, with room for a loaded machine; far below the request's minute.
    const auto bound = AtspiConnection::kStopWait + std::chrono::seconds(8);
    ASSERT_TRUE(program->waitForFinished(int(bound.count())))
        << "the program did not end within " << bound.count() << " ms";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << "no accessibility bus in this session (3)";
}

} // namespace

namespace {

// Where the accessibility thread's end and the application object's teardown meet.
struct ThreadEnd
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false; // the thread's end has begun
    bool left = false;
    bool tornDown = false; // the stop has returned, the application object goes on
};

ThreadEnd& threadEnd()
{
    static auto* end = new ThreadEnd; // outlives the process's exit handlers
    return *end;
}

// Deleted with the thread's context, inside the executor's end: holds that end until the
// teardown goes on, or until well past the stop's bound.
class HeldThreadEnd : public QObject
{
public:
    using QObject::QObject;
    ~HeldThreadEnd() override
    {
        ThreadEnd& end = threadEnd();
        std::unique_lock lock(end.mutex);
        end.entered = true;
        end.changed.wait_for(lock, AtspiConnection::kStopWait + std::chrono::seconds(1),
                             [&] { return end.tornDown; });
        end.left = true;
    }
};

} // namespace

// A program whose accessibility thread's end, begun within the stop's bound, lasts past it.
VELLIPER_CHILD_MAIN(leaveWhileTheAccessibilityThreadEnds)
{
    // Added before the connection's own, so run after it (the last added runs first).
    qAddPostRoutine([] {
        ThreadEnd& end = threadEnd();
        std::lock_guard lock(end.mutex);
        end.tornDown = true;
        end.changed.notify_all();
        if (AtspiConnection::shared().threadContext()) {
            std::fputs("the connection had not stopped\n", stderr);
            std::_Exit(5);
        }
        if (!end.entered || !end.left) {
            std::fputs("the application object went on while the thread was ending\n", stderr);
            std::_Exit(4);
        }
    });
    AtspiConnection& connection = AtspiConnection::shared();
    connection.run([&] { new HeldThreadEnd(connection.threadContext()); });
    return 0;
}

// A program whose session names an accessibility bus that is not there, then (the address
// forgotten) the session's own.
VELLIPER_CHILD_MAIN(startWhereTheAccessibilityBusIsGone)
{
    AtspiConnection& connection = AtspiConnection::shared();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (connection.run([&] { return connection.ensureStarted(); }))
            return 3;
    }
    connection.run([] { qunsetenv("AT_SPI_BUS_ADDRESS"); });
    return connection.run([&] { return connection.ensureStarted(); }) ? 0 : 4;
}

namespace {

TEST(AtspiConnectionStop, AThreadWhoseEndHasBegunIsWaitedFor)
{
    auto program = test::startChild(u"leaveWhileTheAccessibilityThreadEnds"_s);
    const auto bound = AtspiConnection::kStopWait + std::chrono::seconds(10);
    ASSERT_TRUE(program->waitForFinished(int(bound.count())))
        << "the program did not end within " << bound.count() << " ms";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0)
        << "4: the teardown went on beside the thread's end; 5: the stop had not run";
}

// libatspi counts a start that found no bus as done; the connection is not set up on it, and a
// later start, once the bus is there, connects.
TEST(AtspiConnectionStart, ABusUnreachableAtFirstIsConnectedToLater)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        u"AT_SPI_BUS_ADDRESS"_s,
        u"unix:path=%1/velliper-no-such-accessibility-bus"_s.arg(test::currentHome()));
    auto program = test::startChild(u"startWhereTheAccessibilityBusIsGone"_s, {}, environment,
                                    QProcess::ForwardedChannels);
    ASSERT_TRUE(program->waitForFinished(30000)) << "the program did not end within 30 s";
    ASSERT_EQ(program->exitStatus(), QProcess::NormalExit) << "it crashed";
    EXPECT_EQ(program->exitCode(), 0)
        << "3: started on the missing bus; 4: the session's bus not connected to afterwards";
}

} // namespace

// A bus that takes the connection and never answers, as a frozen bus daemon does: the first start
// gives up within the asking's bound, and the next one, before the back-off has passed, does not
// ask it again, so that work queued behind it on the thread does not wait.
VELLIPER_CHILD_MAIN(startWhereTheAccessibilityBusIsSilent)
{
    AtspiConnection& connection = AtspiConnection::shared();
    // Asked from another thread than the main one, which the connection never lets wait for the
    // bus once it was found silent.
    int status = 0;
    std::thread([&] {
        QElapsedTimer took;
        took.start();
        if (connection.run([&] { return connection.ensureStarted(); })) {
            status = 3;
            return;
        }
        const qint64 first = took.restart();
        if (connection.run([&] { return connection.ensureStarted(); })) {
            status = 3;
            return;
        }
        const qint64 again = took.elapsed();
        std::printf("first start %lld ms, second %lld ms\n", first, again);
        // Room for a loaded machine.
        if (first > AccessibilityBusCheck::kTimeout.count() + 2000)
            status = 4;
        else if (again > 500)
            status = 5;
    }).join();
    return status;
}

namespace {

TEST(AtspiConnectionStart, ASilentBusIsGivenUpWithinABoundAndLeftAloneAWhile)
{
    const test::SilentBus bus;
    ASSERT_TRUE(bus.listening());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"AT_SPI_BUS_ADDRESS"_s, bus.address());
    auto program = test::startChild(u"startWhereTheAccessibilityBusIsSilent"_s, {}, environment,
                                    QProcess::MergedChannels);
    ASSERT_TRUE(program->waitForFinished(20000)) << "the start waited for the bus";
    const QString output = QString::fromUtf8(program->readAll());
    ASSERT_EQ(program->exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program->exitCode(), 0)
        << "3: started on the silent bus; 4: the first start overran its bound; 5: the second "
           "asked the bus again\n"
        << output.toStdString();
    EXPECT_EQ(output.count(u"atspi.start_failed reason=no_bus"_s), 1) << output.toStdString();
}

// A bus that closes the connection (a daemon restarted under another guid) is no silent one: the
// start gives up at once and says why.
TEST(AtspiConnectionStart, ABusThatClosesTheConnectionIsToldFromASilentOne)
{
    const QTemporaryDir folder(QDir::tempPath() + u"/velliper-bus-XXXXXX"_s);
    const QString path = folder.filePath(u"bus"_s);
    const QString session = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray stale = test::AccessibilityBusDaemon(path, session).address();
    const test::AccessibilityBusDaemon restarted(path, session);
    ASSERT_FALSE(stale.isEmpty());
    ASSERT_FALSE(restarted.address().isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"AT_SPI_BUS_ADDRESS"_s, QString::fromUtf8(stale));
    auto program = test::startChild(u"startWhereTheAccessibilityBusIsSilent"_s, {}, environment,
                                    QProcess::MergedChannels);
    ASSERT_TRUE(program->waitForFinished(20000)) << "the start waited for the bus";
    const QString output = QString::fromUtf8(program->readAll());
    ASSERT_EQ(program->exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program->exitCode(), 0) << output.toStdString();
    const QRegularExpression noBus(u"atspi.start_failed reason=no_bus.*"_s);
    const QStringList lines = [&] {
        QStringList found;
        for (auto match = noBus.globalMatch(output); match.hasNext();)
            found.append(match.next().captured());
        return found;
    }();
    ASSERT_EQ(lines.size(), 1) << output.toStdString();
    EXPECT_TRUE(lines.first().endsWith(u"it took the connection and closed it"_s))
        << lines.first().toStdString();
    const QRegularExpression took(u"first start (\\d+) ms"_s);
    const auto first = took.match(output);
    ASSERT_TRUE(first.hasMatch()) << output.toStdString();
    // Far below the silent bus's whole bound, with room for a loaded machine.
    EXPECT_LT(first.captured(1).toInt(), 1000) << output.toStdString();
}

} // namespace

namespace velliper {
void PrintTo(AccessibilityBusProbe::Answer answer, std::ostream* os)
{
    constexpr const char* names[] = {"Answered", "Unreachable", "Refused", "Silent"};
    *os << names[int(answer)];
}
} // namespace velliper

namespace {

enum class ProbedBus {
    Answering, // the test session's bus
    Silent,
    Missing,
    SilentSession, // the session bus, asked for the accessibility bus's address, never answers
    Nowhere, // AccessibilityBusCheck::kNowhere
    Restarted, // a bus daemon restarted at the same path: the address's guid is the old one's
};

struct ProbeCase : test::NamedCase
{
    ProbedBus bus;
    AccessibilityBusProbe::Answer answer;
};

class AccessibilityBusProbeTest : public ::testing::TestWithParam<ProbeCase>
{
};

// Each kind of bus is told within the bound, and an asking left nothing behind that would keep
// the next one from asking.
TEST_P(AccessibilityBusProbeTest, TellsTheBusWithinTheBound)
{
    using Answer = AccessibilityBusProbe::Answer;
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(session.isEmpty()) << "the test session's bus is needed";
    const test::SilentBus silent;
    ASSERT_TRUE(silent.listening());
    const QTemporaryDir folder(QDir::tempPath() + u"/velliper-bus-XXXXXX"_s);
    std::optional<test::AccessibilityBusDaemon> restarted;
    QByteArray address;
    QByteArray sessionAddress;
    switch (GetParam().bus) {
    case ProbedBus::Answering:
        address = session;
        break;
    case ProbedBus::Silent:
        address = silent.address().toUtf8();
        break;
    case ProbedBus::Missing:
        address = "unix:path=" + QFile::encodeName(test::currentHome()) + "/no-bus";
        break;
    case ProbedBus::SilentSession:
        sessionAddress = silent.address().toUtf8();
        break;
    case ProbedBus::Nowhere:
        address = AccessibilityBusCheck::kNowhere;
        break;
    case ProbedBus::Restarted: {
        const QString path = folder.filePath(u"bus"_s);
        address = test::AccessibilityBusDaemon(path, QString::fromUtf8(session)).address();
        restarted.emplace(path, QString::fromUtf8(session));
        ASSERT_FALSE(address.isEmpty());
        ASSERT_FALSE(restarted->address().isEmpty());
        ASSERT_NE(restarted->address(), address);
        break;
    }
    }
    constexpr std::chrono::milliseconds timeout {1000};
    QElapsedTimer took;
    took.start();
    const AccessibilityBusProbe::Result result
        = AccessibilityBusProbe::ask(address, sessionAddress, timeout);
    const qint64 elapsed = took.elapsed();
    EXPECT_EQ(result.answer, GetParam().answer);
    EXPECT_EQ(result.address, address);
    if (GetParam().answer == Answer::Silent) {
        EXPECT_GE(elapsed, timeout.count() - 50);
    }
    // The asking's own bound and a moment, with room for a loaded machine; the others come sooner.
    EXPECT_LT(elapsed, GetParam().answer == Answer::Silent ? timeout.count() + 1000 : 500);

    EXPECT_EQ(AccessibilityBusProbe::ask(session, {}, timeout).answer, Answer::Answered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessibilityBusProbeTest,
    ::testing::Values(
        ProbeCase {{"Answering"}, ProbedBus::Answering, AccessibilityBusProbe::Answer::Answered},
        ProbeCase {{"Silent"}, ProbedBus::Silent, AccessibilityBusProbe::Answer::Silent},
        ProbeCase {{"Missing"}, ProbedBus::Missing, AccessibilityBusProbe::Answer::Unreachable},
        ProbeCase {
            {"SilentSession"}, ProbedBus::SilentSession, AccessibilityBusProbe::Answer::Silent},
        ProbeCase {{"Nowhere"}, ProbedBus::Nowhere, AccessibilityBusProbe::Answer::Unreachable},
        ProbeCase {{"Restarted"}, ProbedBus::Restarted, AccessibilityBusProbe::Answer::Refused}),
    test::CaseName());

} // namespace

// A program whose launch found the accessibility bus silent, as the program's own check finds it
// (arguments: the X display whose root window the check reads, or an empty one, and the
// connection's first and longest back-off in ms). Told to go on by a line on its input, it makes
// the backend and asks nothing itself: it waits until the bus is taken up, trusted, and says the
// address AT_SPI_BUS_ADDRESS names then.
VELLIPER_CHILD_MAIN(waitForTheAccessibilityBusAfterASilentLaunch)
{
    const QString display = arguments.value(0);
    std::function<QByteArray()> x11Address;
    if (!display.isEmpty())
        x11Address = [display] { return x11::accessibilityBusAddress(display); };
    if (!AccessibilityBusCheck::atLaunch(x11Address))
        return 3;
    std::printf("silent at launch\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 4;
    AtspiAccessibilityBackend backend(
        {.firstBusBackoff = std::chrono::milliseconds(arguments.value(1).toInt()),
         .longestBusBackoff = std::chrono::milliseconds(arguments.value(2).toInt())});
    if (!test::waitUntil([&] { return backend.isTrusted(); }, 60000))
        return 5;
    std::printf("taken up at %s\n", qgetenv("AT_SPI_BUS_ADDRESS").constData());
    return 0;
}

namespace {

// The frozen bus's session, where the child above is launched.
class SilentLaunch : public test::FrozenAccessibilitySession
{
public:
    // Starts the child with the back-off `first` and `longest` and waits until its launch has
    // found the bus silent.
    std::unique_ptr<QProcess> launch(std::chrono::milliseconds first,
                                     std::chrono::milliseconds longest)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionAddress());
        environment.remove(u"AT_SPI_BUS_ADDRESS"_s);
        auto child = test::startChild(u"waitForTheAccessibilityBusAfterASilentLaunch"_s,
                                      {QString::fromUtf8(display()), QString::number(first.count()),
                                       QString::number(longest.count())},
                                      environment, QProcess::ForwardedErrorChannel);
        const bool silent = test::waitUntil(
            [&] { return child->canReadLine() || child->state() == QProcess::NotRunning; }, 20000);
        EXPECT_TRUE(silent && child->readLine() == "silent at launch\n")
            << "exit " << child->exitCode() << ": the launch did not find the bus silent";
        return child;
    }
};

enum class BusReturn {
    Thawed, // the daemon goes on: the same address
    Restarted, // the daemon restarted at the same path: another guid
    Elsewhere, // another daemon at another path
    ElsewhereNamedByTheRootWindowOnly, // the same, the session's launcher naming none
};

struct BusReturnCase : test::NamedCase
{
    BusReturn how;
};

class AccessibilityBusReturnTest : public ::testing::TestWithParam<BusReturnCase>
{
};

// After a launch that found the bus silent, the bus that comes back is taken up by the connection
// on its own within the back-off, with nothing else asking; AT_SPI_BUS_ADDRESS names it again.
TEST_P(AccessibilityBusReturnTest, IsTakenUpWithinTheBackoffWithNothingElseAsking)
{
    const BusReturn how = GetParam().how;
    SilentLaunch session;
    ASSERT_TRUE(session.isReady());
    constexpr std::chrono::milliseconds first {500};
    constexpr std::chrono::milliseconds longest {2000};
    auto child = session.launch(first, longest);
    ASSERT_FALSE(::testing::Test::HasFailure());

    const QByteArray silentAddress = session.frozen().address();
    std::optional<test::AccessibilityBusDaemon> back;
    QByteArray expected;
    switch (how) {
    case BusReturn::Thawed:
        session.frozen().thaw();
        expected = silentAddress;
        break;
    case BusReturn::Restarted:
        session.frozen().end();
        back.emplace(session.busPath(), session.sessionAddress());
        session.name(back->address());
        expected = back->address();
        ASSERT_NE(expected, silentAddress) << "a restarted daemon has another guid";
        break;
    case BusReturn::Elsewhere:
        back.emplace(session.busPath(u"other"_s), session.sessionAddress());
        session.name(back->address());
        expected = back->address();
        break;
    case BusReturn::ElsewhereNamedByTheRootWindowOnly:
        back.emplace(session.busPath(u"other"_s), session.sessionAddress());
        session.launcher().setAddress({});
        session.rootWindow().set(back->address());
        expected = back->address();
        break;
    }
    ASSERT_FALSE(expected.isEmpty());

    QElapsedTimer took;
    took.start();
    child->write("go\n");
    // The first back-off and an asking, with room for a loaded machine (the registry starts too).
    const auto bound = first + AccessibilityBusCheck::kTimeout + std::chrono::seconds(10);
    const bool ended = child->waitForFinished(int(bound.count()));
    const qint64 elapsed = took.elapsed();
    if (!ended) {
        child->kill();
        child->waitForFinished(10000);
    }
    const QByteArray output = child->readAllStandardOutput();
    ASSERT_TRUE(ended) << "not taken up within " << bound.count() << " ms";
    EXPECT_EQ(child->exitCode(), 0) << "5: not trusted within a minute";
    EXPECT_EQ(output.trimmed(), "taken up at " + expected);
    EXPECT_LT(elapsed, bound.count());
}

INSTANTIATE_TEST_SUITE_P(Table, AccessibilityBusReturnTest,
                         ::testing::Values(BusReturnCase {{"Thawed"}, BusReturn::Thawed},
                                           BusReturnCase {{"Restarted"}, BusReturn::Restarted},
                                           BusReturnCase {{"Elsewhere"}, BusReturn::Elsewhere},
                                           BusReturnCase {
                                               {"ElsewhereNamedByTheRootWindowOnly"},
                                               BusReturn::ElsewhereNamedByTheRootWindowOnly}),
                         test::CaseName());

// While the bus stays away after a silent launch, the connection asks for it on its own after a
// back-off that doubles after every asking, up to the longest.
TEST(AtspiConnectionStart, TheAskingsForALostBusBackOffDoublingUpToTheLongest)
{
    SilentLaunch session;
    ASSERT_TRUE(session.isReady());
    constexpr std::chrono::milliseconds first {500};
    constexpr std::chrono::milliseconds longest {4000};
    auto child = session.launch(first, longest);
    ASSERT_FALSE(HasFailure());
    // Gone, its socket left: every asking is refused at once and costs no time of its own.
    session.frozen().end();
    child->write("go\n");

    // The launch's asking, then the connection's: `first` after the backend is made, then each
    // after a back-off twice the one before, up to `longest`.
    const std::vector<std::chrono::milliseconds> backoffs {first * 2, first * 4, longest, longest};
    std::vector<test::AccessibilityLauncherStandIn::Clock::time_point> askings;
    const bool asked = test::waitUntil(
        [&] {
            askings = session.launcher().askings();
            return askings.size() >= backoffs.size() + 2;
        },
        40000);
    child->kill();
    child->waitForFinished(10000);
    ASSERT_TRUE(asked) << askings.size() << " askings";
    for (size_t i = 0; i < backoffs.size(); ++i) {
        const auto between = std::chrono::duration_cast<std::chrono::milliseconds>(
            askings[i + 2] - askings[i + 1]);
        // Never sooner (a quarter's room for the askings' own delivery); later only on a loaded
        // machine, and nowhere near the next doubling for the longest.
        EXPECT_GE(between.count(), backoffs[i].count() * 3 / 4) << "back-off " << i;
        EXPECT_LT(between.count(), backoffs[i].count() + 3000) << "back-off " << i;
    }
}

} // namespace

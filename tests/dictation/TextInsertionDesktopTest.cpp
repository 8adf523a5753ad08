// Text insertion into a real target window on the test session's X server.
#include "dictation/TextInserter.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "platform/x11/X11KeyboardTyper.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/X11TestInput.h"
#include "support/XlibForTests.h"

#include <QFile>
#include <QProcess>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// Each test gets its own fixture, and so its own target window, X connection and typer. The
// inserter's first slot, which later tests fill with an accessibility backend, is null here, so
// text can only arrive as keys.
class TextInsertionDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use `target`
        // without checking it. The null check has to precede the first dereference two lines
        // below.
        ASSERT_TRUE(input.isOpen());
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
        // Taken before anything is typed. Later comparisons against this snapshot show whether the
        // typer left a borrowed keycode mapped.
        keymapBefore = input.keymapSnapshot();
    }

    // The keymap once the typer has given its spare keycodes back (after its call returned).
    QString keymapAfterTyping()
    {
        // Without this wait the snapshot could still contain keycodes the typer has borrowed, and
        // the comparison would fail although the typer was about to restore them.
        typer->waitUntilIdle();
        return input.keymapSnapshot();
    }

    // Blocks until the insertion finishes and folds its outcome into a bool: both NotInserted and
    // Unconfirmed become false. Tests that must tell those two apart call the inserter directly.
    bool insert(const QString& text)
    {
        return QCoro::waitFor(inserter.insertViaUnicodeEvents(text))
            == TextInsertionOutcome::Inserted;
    }

    test::X11TestInput input;
    std::unique_ptr<test::TextTargetWindow> target = test::TextTargetWindow::start();
    QString keymapBefore;
    std::shared_ptr<x11::X11KeyboardTyper> typer = std::make_shared<x11::X11KeyboardTyper>();
    // Declared after `typer` because members are initialised in declaration order and this one
    // copies the pointer.
    TextInserter inserter {{nullptr, typer, nullptr}};
};

struct InsertionCase
{
    const char* name;
    QString field;
    QString text;
    // Differs from `text` where the inserter normalises its input. In MixedTwoLinesInEditor the
    // two characters backslash and n arrive as a real line break, and the trailing newline is
    // dropped, while the leading spaces stay.
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of a dump of its bytes.
void PrintTo(const InsertionCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyInsertion : public TextInsertionDesktopTest,
                     public ::testing::WithParamInterface<InsertionCase>
{
};

// The text is compared before the keymap: waiting for the field shows that the window has read the
// keys, and the keymap is then read once the typer is idle.
TEST_P(KeyInsertion, ArrivesExactlyAndLeavesTheKeymapAsItWas)
{
    const InsertionCase& insertion = GetParam();
    // SetUp left the focus in the line edit, so the editor cases have to move it first.
    target->focusAndWait(insertion.field);
    EXPECT_TRUE(insert(insertion.text));
    EXPECT_EQ(target->waitForText(insertion.field, insertion.expected), insertion.expected);
    EXPECT_EQ(keymapAfterTyping(), keymapBefore);
}

// The texts put pressure on the reuse of keycodes. MoreCharactersThanSpares has 33 characters, 30
// of them distinct, against 19 spares, so some keycodes must be remapped midway.
// RepeatsAcrossBatches has 22 distinct characters in its first line alone. The hand emoji with its
// skin tone is two code points, each a surrogate pair in UTF-16, so splitting by QChar would break
// it.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyInsertion,
    ::testing::Values(
        InsertionCase {"MixedTwoLinesInEditor", u"editor"_s,
                       u"  中文混排 Latin, émigré 😀 123!\\n第二行：done?\n"_s,
                       u"  中文混排 Latin, émigré 😀 123!\n第二行：done?"_s},
        InsertionCase {"EmptyLineBetween", u"editor"_s, u"上\n\n下"_s, u"上\n\n下"_s},
        InsertionCase {"OneLineInLineEdit", u"line"_s, u"  你好，World 👋🏽 ~`|{}"_s,
                       u"  你好，World 👋🏽 ~`|{}"_s},
        // More distinct characters than the server has spare keycodes (Xvfb has 19).
        InsertionCase {"MoreCharactersThanSpares", u"line"_s,
                       u"一二三四五六七八九十壹贰叁肆伍陆柒捌玖拾甲乙丙丁戊己庚辛壬癸一二三"_s,
                       u"一二三四五六七八九十壹贰叁肆伍陆柒捌玖拾甲乙丙丁戊己庚辛壬癸一二三"_s},
        // Characters come back within a batch, in the next batch and after a line break.
        InsertionCase {"RepeatsAcrossBatches", u"editor"_s,
                       u"甲乙丙丁甲戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥甲子乙\n丑丙寅丁卯é€"_s,
                       u"甲乙丙丁甲戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥甲子乙\n丑丙寅丁卯é€"_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInsertionDesktopTest, HeldControlIsAwaitedBeforeTyping)
{
    target->focusAndWait(u"line"_s);
    // The user still holds Control: typing now would send control+keys.
    x11::X11KeyboardTyper::Configuration configuration;
    // Control stays down during the whole first call, so this wait has to run out before the call
    // can give up. A short one keeps the test quick.
    configuration.modifierReleaseWait = std::chrono::milliseconds(200);
    auto impatient = std::make_shared<x11::X11KeyboardTyper>(configuration);
    TextInserter impatientInserter({nullptr, impatient, nullptr});
    input.press(XK_Control_L);
    EXPECT_EQ(QCoro::waitFor(impatientInserter.insertViaUnicodeEvents(u"w"_s)),
              TextInsertionOutcome::NotInserted);
    // The same inserter must work again once the key is up; a refusal may not leave it stuck.
    input.release(XK_Control_L);
    EXPECT_EQ(QCoro::waitFor(impatientInserter.insertViaUnicodeEvents(u"ok"_s)),
              TextInsertionOutcome::Inserted);
    // An exact match on "ok" also proves that the refused "w" did not arrive late.
    EXPECT_EQ(target->waitForText(u"line"_s, u"ok"_s), u"ok"_s);
}

TEST_F(TextInsertionDesktopTest, CapsLockDoesNotChangeTheLetters)
{
    target->focusAndWait(u"line"_s);
    input.tap(XK_Caps_Lock);
    // The result is kept and checked only after the second tap. The lock is state of the X server,
    // not of this test, so it is switched off before anything is judged. Mixed case in the text
    // shows an inversion in either direction.
    const bool typed = insert(u"Abc xyZ"_s);
    input.tap(XK_Caps_Lock);
    EXPECT_TRUE(typed);
    EXPECT_EQ(target->waitForText(u"line"_s, u"Abc xyZ"_s), u"Abc xyZ"_s);
    EXPECT_EQ(keymapAfterTyping(), keymapBefore);
}

// Where the X input focus is and where the pointer rests when typing starts. With the focus on
// the root (or PointerRoot) the server hands keys to the window under the pointer; with no such
// window, or no focus at all, it drops them without an error, so the typer must refuse.
struct FocusCase
{
    // The order matters: the test uses the value as an index into an array of window ids, so a new
    // or moved entry needs the same change there.
    enum class Focus { OnClient, OnFrame, OnPointerRoot, OnRoot, Nowhere };
    const char* name;
    Focus focus;
    bool pointerOverTarget;
    // Whether the insertion must succeed. When false, the typer has to report failure and the
    // field has to stay empty.
    bool typed;
};

void PrintTo(const FocusCase& c, std::ostream* os)
{
    *os << c.name;
}

class FocusedWindow : public TextInsertionDesktopTest,
                      public ::testing::WithParamInterface<FocusCase>
{
};

TEST_P(FocusedWindow, TypesExactlyWhenAWindowGetsTheKeys)
{
    using Focus = FocusCase::Focus;
    const FocusCase& focusCase = GetParam();
    const quint64 client = target->windowId();
    // Picks the window id by the enum's position: OnClient is 0 and gives the client, OnRoot is 3
    // and gives the root window. The client's parent is the frame only if a window manager has
    // reparented it.
    const quint64 focus
        = std::array {client, input.parentOf(client), test::X11TestInput::kPointerRoot,
                      input.rootWindow(), test::X11TestInput::kNoFocus}[size_t(focusCase.focus)];
    if (focusCase.focus == Focus::OnFrame) {
        // Without a frame the parent would be the root, and this case would silently repeat the
        // OnRoot one.
        ASSERT_NE(focus, input.rootWindow()) << "the window manager frames the target";
    }
    // With the focus on the frame, the root or PointerRoot, the pointer's position decides which
    // window receives the keys, so it is set explicitly in both directions.
    if (focusCase.pointerOverTarget) {
        input.movePointer(input.shapeOnScreen(client).center());
    } else {
        ASSERT_TRUE(input.movePointerToBareDesktop()) << "no bare spot on the screen";
    }
    input.setInputFocus(focus);
    // Read back because setting the focus is only a request to the server. If something else holds
    // the focus, the case would test a different situation than its name says.
    ASSERT_EQ(input.inputFocus(), focus);

    EXPECT_EQ(insert(u"到达"_s), focusCase.typed);
    EXPECT_EQ(input.inputFocus(), focus) << "the focus moved while typing: the case is void";
    // A successful insertion is waited for, since the window reads its keys asynchronously. After
    // a refusal the field is read at once and must be empty.
    if (focusCase.typed)
        EXPECT_EQ(target->waitForText(u"line"_s, u"到达"_s), u"到达"_s);
    else
        EXPECT_EQ(target->state(u"line"_s).text, QString());
    EXPECT_EQ(keymapAfterTyping(), keymapBefore);
    // Back to what the other cases expect.
    ASSERT_TRUE(target->focusAndWait(u"line"_s));
}

// FrameWithThePointerOverTheClient works because X delivers a key to the pointer's window when
// that window lies inside the focused one. NoFocusAtAll keeps the pointer over the target to show
// that the pointer does not help when the focus is None.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusedWindow,
    ::testing::Values(
        // The window manager focuses the client inside its frame.
        FocusCase {"ClientInsideItsFrame", FocusCase::Focus::OnClient, false, true},
        FocusCase {"FrameWithThePointerOverTheClient", FocusCase::Focus::OnFrame, true, true},
        FocusCase {"PointerRootOverAWindow", FocusCase::Focus::OnPointerRoot, true, true},
        FocusCase {"RootOverAWindow", FocusCase::Focus::OnRoot, true, true},
        FocusCase {"PointerRootOverTheBareDesktop", FocusCase::Focus::OnPointerRoot, false, false},
        FocusCase {"RootOverTheBareDesktop", FocusCase::Focus::OnRoot, false, false},
        FocusCase {"NoFocusAtAll", FocusCase::Focus::Nowhere, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInsertionDesktopTest, NothingIsTypedAfterTheFocusedWindowWithdrew)
{
    // The window closed itself while the user spoke and nothing else took the focus.
    target->hide();
    // If the focus falls back to the root, a window under the pointer would still receive the
    // keys. Moving to the bare desktop rules that out.
    ASSERT_TRUE(input.movePointerToBareDesktop()) << "no bare spot on the screen";
    // Hiding the window takes effect in the server and window manager with a delay, so the test
    // polls until keys really have no receiver before it inserts.
    ASSERT_TRUE(test::waitUntil([&] { return input.keysGoNowhere(); }))
        << "focus: " << input.inputFocus();
    EXPECT_FALSE(insert(u"去向不明"_s));
    EXPECT_EQ(target->state(u"line"_s).text, QString());
    EXPECT_EQ(keymapAfterTyping(), keymapBefore);
}

// Keys that must not be needed: the test fails when they are.
class UnwantedTyper final : public KeyboardTyper
{
public:
    // Claims to be available so that an inserter falling back to keys reaches `typeLines` and is
    // caught there, instead of giving up because no typer exists.
    bool isAvailable() override { return true; }
    bool focusIsTerminal() override { return false; }
    bool focusIsInThisProcess() override { return false; }
    bool typeLines(const QStringList& lines, std::stop_token) override
    {
        // ADD_FAILURE records the failure without returning, which is why it can be used in a
        // function with a return value. The lines are joined with a bar to show where they were
        // split.
        ADD_FAILURE() << "typed with keys: " << lines.join(u'|').toStdString();
        return false;
    }
};

class AccessibleInsertion : public TextInsertionDesktopTest,
                            public ::testing::WithParamInterface<InsertionCase>
{
protected:
    // Focuses the field and waits until the accessibility layer names it as focused.
    void focusThroughAccessibility(const QString& field, AccessibleRole role)
    {
        // The process id rules out a focused element of another application, and the role tells
        // the window's editor from its line edit. The element is checked first because there may
        // be no focused one.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                target->focusAndWait(field);
                const auto element = accessibility->focusedElement();
                return element && accessibility->processId(*element) == target->pid()
                    && accessibility->describe(*element).role == role;
            },
            15000))
            << "the accessibility layer did not find the focused " << field.toStdString();
    }

    std::shared_ptr<AtspiAccessibilityBackend> accessibility
        = std::make_shared<AtspiAccessibilityBackend>();
    // Uses the accessibility backend and a typer that fails the test when called. The inherited
    // `inserter` and `typer` play no part in the insertion here.
    TextInserter accessibleInserter {{accessibility, std::make_shared<UnwantedTyper>(), nullptr}};
};

TEST_P(AccessibleInsertion, ArrivesExactlyWithoutKeys)
{
    const InsertionCase& insertion = GetParam();
    ASSERT_TRUE(test::waitUntil([&] { return accessibility->isTrusted(); }))
        << "no accessibility bus in this session";
    // The expected role follows from the field's name: "editor" must be reported as a text area,
    // any other field as a text field.
    focusThroughAccessibility(insertion.field,
                              insertion.field == u"editor" ? AccessibleRole::TextArea
                                                           : AccessibleRole::TextField);
    EXPECT_EQ(QCoro::waitFor(accessibleInserter.insertViaUnicodeEvents(insertion.text)),
              TextInsertionOutcome::Inserted);
    EXPECT_EQ(target->waitForText(insertion.field, insertion.expected), insertion.expected);
    EXPECT_EQ(keymapAfterTyping(), keymapBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AccessibleInsertion,
    ::testing::Values(InsertionCase {"MixedTwoLinesInEditor", u"editor"_s,
                                     u"  中文混排 Latin, émigré 😀 123!\\n第二行：done?\n"_s,
                                     u"  中文混排 Latin, émigré 😀 123!\n第二行：done?"_s},
                      InsertionCase {"OneLineInLineEdit", u"line"_s,
                                     u"  你好，World 👋🏽 ~`|{}"_s,
                                     u"  你好，World 👋🏽 ~`|{}"_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInsertionDesktopTest, KeysOnlyTypesIntoAFieldTheAccessibilityLayerCouldWrite)
{
    auto accessibility = std::make_shared<AtspiAccessibilityBackend>();
    ASSERT_TRUE(test::waitUntil([&] { return accessibility->isTrusted(); }))
        << "no accessibility bus in this session";
    // Hides the fixture's inserter of the same name, which has no accessibility backend and so
    // could not show that the route was a choice.
    TextInserter inserter({accessibility, typer, nullptr});
    ASSERT_TRUE(target->focusAndWait(u"line"_s));
    // Empties the record of key events, so that the check at the end sees only those caused by
    // this insertion. The text alone would look the same by either route.
    target->takeKeyEvents();
    EXPECT_EQ(QCoro::waitFor(
                  inserter.insertViaUnicodeEvents(u"键入"_s, {}, TextInsertionRoute::KeysOnly)),
              TextInsertionOutcome::Inserted);
    EXPECT_EQ(target->waitForText(u"line"_s, u"键入"_s), u"键入"_s);
    EXPECT_FALSE(target->takeKeyEvents().isEmpty()) << "inserted without keys";
}

TEST_F(TextInsertionDesktopTest, LinesForASingleLineFieldAreTypedWithKeys)
{
    auto accessibility = std::make_shared<AtspiAccessibilityBackend>();
    TextInserter inserter({accessibility, typer, nullptr});
    ASSERT_TRUE(target->focusAndWait(u"line"_s));
    // The field cannot hold two lines, so writing through accessibility is not enough to deliver
    // this text.
    EXPECT_EQ(QCoro::waitFor(inserter.insertViaUnicodeEvents(u"上\n下"_s)),
              TextInsertionOutcome::Inserted);
    // Shift+Return in a line edit adds nothing: the lines arrive joined.
    EXPECT_EQ(target->waitForText(u"line"_s, u"上下"_s), u"上下"_s);
}

TEST_F(TextInsertionDesktopTest, AnApplicationThatAnswersTooLateGetsTheTextOnce)
{
    auto accessibility = std::make_shared<AtspiAccessibilityBackend>();
    TextInserter inserter({accessibility, typer, nullptr});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto element = accessibility->focusedElement();
            return element && accessibility->processId(*element) == target->pid();
        },
        15000))
        << "the accessibility layer names the focused line";
    // The insertion keeps the window busy past the request's time-out: it lands, but late.
    target->slowNextEdit(u"line"_s, 1500);
    // The request timed out without an answer, so the inserter can claim neither success nor
    // failure. It must also not fall back to keys, because the first request may still take
    // effect.
    EXPECT_EQ(QCoro::waitFor(inserter.insertViaUnicodeEvents(u"你好"_s)),
              TextInsertionOutcome::Unconfirmed);
    EXPECT_EQ(target->waitForText(u"line"_s, u"你好"_s, 10000), u"你好"_s);
    // Keys typed after the time-out would arrive once the window reads its events again.
    test::spinEventLoop(1000);
    EXPECT_EQ(target->state(u"line"_s).text, u"你好"_s) << "inserted twice";
    EXPECT_EQ(keymapAfterTyping(), keymapBefore);
}

// A real terminal emulator running a shell in a folder of the test's own.
class TerminalInsertion : public TextInsertionDesktopTest
{
protected:
    void SetUp() override
    {
        TextInsertionDesktopTest::SetUp();
        QByteArray pattern = qgetenv("TMPDIR").isEmpty() ? "/tmp" : qgetenv("TMPDIR");
        pattern += "/velliper-terminal-XXXXXX";
        // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Assigned only once the folder exists. TearDown relies on this: an empty `folder` means
        // there is nothing to delete.
        folder = QString::fromLocal8Bit(pattern);
        // The shell inherits this directory, so the relative names "log" and "ran" in the typed
        // commands land in the test's own folder.
        terminal.setWorkingDirectory(folder);
        terminal.start(u"xterm"_s, {u"-geometry"_s, u"80x10+100+100"_s, u"-e"_s, u"/bin/sh"_s});
        ASSERT_TRUE(terminal.waitForStarted(10000))
            << "xterm: " << terminal.errorString().toStdString();
        quint64 window = 0;
        // xterm creates its window some time after the process has started; 0 stands for no window
        // yet.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const auto windows = input.viewableWindowsOf(terminal.processId());
                window = windows.isEmpty() ? 0 : windows.first();
                return window != 0;
            },
            15000))
            << "no xterm window";
        // Focused as a user would: a click into it.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // The click is repeated on each round, as an early one may come before the window
                // is ready to take the focus.
                input.click(input.shapeOnScreen(window).center());
                return input.activeWindow() == window;
            },
            15000))
            << "xterm did not get the focus";
    }
    void TearDown() override
    {
        terminal.kill();
        // The process is waited for before its working directory is removed.
        terminal.waitForFinished(5000);
        if (!folder.isEmpty())
            std::filesystem::remove_all(folder.toStdString());
    }

    QString path(const QString& name) const { return folder + u'/' + name; }
    // A missing file reads as an empty string, just like one created but not yet written. Waiting
    // for non-empty text therefore covers both.
    QString fileText(const QString& name)
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString folder;
    QProcess terminal;
};

TEST_F(TerminalInsertion, LinesArriveAsOneAndNothingRuns)
{
    auto accessibility = std::make_shared<AtspiAccessibilityBackend>();
    TextInserter inserter({accessibility, typer, nullptr});
    // The shell is ready once it has run a command typed by hand.
    input.tap(XK_t), input.tap(XK_r), input.tap(XK_u), input.tap(XK_e), input.tap(XK_Return);
    test::spinEventLoop(300);

    EXPECT_EQ(QCoro::waitFor(
                  inserter.insertViaUnicodeEvents(u"echo one>>log\n\necho two>>log\ntouch ran"_s)),
              TextInsertionOutcome::Inserted);
    // The absence of a file cannot be polled for, so a line that ran by mistake gets a second to
    // leave its trace.
    test::spinEventLoop(1000);
    EXPECT_FALSE(QFile::exists(path(u"log"_s)))
        << "a line ran: " << fileText(u"log"_s).toStdString();
    EXPECT_FALSE(QFile::exists(path(u"ran"_s))) << "a line ran";

    // The user sends it: one command, with every line in it.
    input.tap(XK_Return);
    EXPECT_TRUE(test::waitUntil([&] { return !fileText(u"log"_s).isEmpty(); }, 10000));
    // The shell sees a single echo with its arguments in a row: one, echo, two, touch, ran. Both
    // redirections are taken out wherever they stand and name the same file, so "log" receives
    // that one line. The blank line leaves no argument, and "touch" never runs as a command.
    EXPECT_EQ(fileText(u"log"_s), u"one echo two touch ran\n"_s);
    EXPECT_FALSE(QFile::exists(path(u"ran"_s)));
    EXPECT_EQ(keymapAfterTyping(), keymapBefore);
}

} // namespace
} // namespace velliper

// The text rules of an insertion and the route it takes, with a typer and an input method switch
// of the test's own.
#include "dictation/TextInserter.h"

#include "dictation/TextInsertionText.h"
#include "platform/AccessibilityBackend.h"
#include "platform/InputMethodSwitch.h"
#include "platform/KeyboardTyper.h"
#include "support/NamedCases.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// Runs TextInserter against fakes that record what reaches them, after a table that checks the
// line splitting on its own. FakeTyper stands for the keyboard route, FakeInputMethodSwitch for
// the input method that has to be off meanwhile, and FakeAccessibility for direct insertion into
// the focused element. The fixture's SetUp links the typer to the switch's flag, so each typing
// call notes whether the input method was off at that moment. Actions due after the keys are held
// until keysHandled() runs them, so a case that expects a restore has to call it.
struct LinesCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only ASCII
    // letters and digits.
    const char* name;
    QString text;
    // No value means there is nothing to type, which differs from a list holding one line of
    // spaces.
    std::optional<QStringList> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the struct as raw bytes.
void PrintTo(const LinesCase& c, std::ostream* os)
{
    *os << c.name;
}

class InsertionLinesTable : public ::testing::TestWithParam<LinesCase>
{
};

TEST_P(InsertionLinesTable, SplitsAsTyped)
{
    EXPECT_EQ(insertionLines(GetParam().text), GetParam().lines);
}

// Breaks are trimmed at both ends but kept in between, and a typed-out backslash followed by n
// counts as a break. So "a\\nb", four characters at run time, gives "a" and "b", and "a\n\nb"
// gives three lines with an empty one in the middle. Spaces are never trimmed: three spaces are a
// line to type, while a text of breaks alone gives no value.
INSTANTIATE_TEST_SUITE_P(
    Rules, InsertionLinesTable,
    ::testing::Values(
        LinesCase {"OneLine", u"你好 world"_s, QStringList {u"你好 world"_s}},
        LinesCase {"TwoLines", u"line one\nline two"_s, QStringList {u"line one"_s, u"line two"_s}},
        LinesCase {"TrailingLineFeedsTrimmed", u"text\n\n"_s, QStringList {u"text"_s}},
        LinesCase {"LeadingBreaksTrimmed", u"\r\n\u2028text"_s, QStringList {u"text"_s}},
        LinesCase {"LiteralBackslashNBreaks", u"a\\nb"_s, QStringList {u"a"_s, u"b"_s}},
        LinesCase {"TrailingLiteralBackslashNTrimmed", u"a\\n"_s, QStringList {u"a"_s}},
        LinesCase {"EmptyLinesKept", u"a\n\nb"_s, QStringList {u"a"_s, QString(), u"b"_s}},
        LinesCase {"SpacesKept", u"  a b  "_s, QStringList {u"  a b  "_s}},
        LinesCase {"SpacesAroundBreaksKept", u" a \n b "_s, QStringList {u" a "_s, u" b "_s}},
        LinesCase {"OnlyBreaks", u"\n\r\n\\n"_s, std::nullopt},
        LinesCase {"OnlySpacesTyped", u"   "_s, QStringList {u"   "_s}},
        LinesCase {"Empty", QString(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Records the lines it is asked to type together with the circumstances of the call, and answers
// as the public fields tell it. Cases set those fields before inserting and read them once the
// insertion has finished.
class FakeTyper final : public KeyboardTyper
{
public:
    bool isAvailable() override { return available; }
    bool focusIsTerminal() override { return terminal; }
    bool focusIsInThisProcess() override { return ownWindow; }
    bool typeLines(const QStringList& lines, std::stop_token stop) override
    {
        // Typing is expected on another thread than the test's, so the record is written under the
        // lock.
        std::lock_guard lock(mutex);
        // A stop that came first leaves no record, so an empty list of typed lines proves that no
        // key went out.
        if (stop.stop_requested())
            return false;
        // Recorded before the result is known: a case with succeeds = false still finds its lines
        // here.
        typed.append(lines);
        onMainThread = QThread::currentThread() == qApp->thread();
        // Copied at the time of typing, because the flag itself may have changed again by the time
        // the test looks. Without a linked switch it reads as not suspended.
        inputMethodWasSuspended = inputMethodSuspended ? *inputMethodSuspended : false;
        return succeeds;
    }
    // Held until the test says the application has handled the keys.
    void afterKeysHandled(std::function<void()> action) override
    {
        std::lock_guard lock(mutex);
        keysNotHandled.push_back(std::move(action));
    }
    void keysHandled()
    {
        // The actions are taken out under the lock and run without it. An action that registers
        // another one would otherwise lock the same non-recursive mutex twice, and the new action
        // now waits for the next call.
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard lock(mutex);
            actions.swap(keysNotHandled);
        }
        for (const auto& action : actions)
            action();
    }

    std::mutex mutex;
    bool available = true;
    bool terminal = false;
    bool ownWindow = false;
    bool succeeds = true;
    QList<QStringList> typed;
    bool onMainThread = true;
    // Points into the fake switch and is not owned, so nothing may be typed through this object
    // after that switch is gone.
    const bool* inputMethodSuspended = nullptr;
    bool inputMethodWasSuspended = false;
    std::vector<std::function<void()>> keysNotHandled;
};

class FakeInputMethodSwitch final : public InputMethodSwitch
{
public:
    // The result says whether there was anything to switch off. An inactive input method answers
    // false, and the inserter then owes no restore(). The call is counted in both cases.
    bool suspend() override
    {
        ++suspends;
        suspended = active;
        return active;
    }
    void restore() override
    {
        ++restores;
        suspended = false;
    }

    // Whether the user has a composing input method on; the cases set it and neither method
    // changes it.
    bool active = true;
    bool suspended = false;
    int suspends = 0;
    int restores = 0;
};

class TextInserterTest : public ::testing::Test
{
protected:
    // Has to run before the first insertion, or inputMethodWasSuspended would stay false whatever
    // the inserter does.
    void SetUp() override { typer->inputMethodSuspended = &inputMethod->suspended; }

    // The application handles the keys at once unless the case holds them.
    bool insert(const QString& text, bool keysHandled = true)
    {
        // Waits for the coroutine to end. Outcomes other than Inserted all become false here, so
        // cases that must tell them apart call the inserter directly.
        const bool inserted = QCoro::waitFor(inserter.insertViaUnicodeEvents(text))
            == TextInsertionOutcome::Inserted;
        // Runs after failed insertions too, so a restore that was put off until the keys are
        // handled has happened when the case checks for it.
        if (keysHandled)
            typer->keysHandled();
        return inserted;
    }

    std::shared_ptr<FakeTyper> typer = std::make_shared<FakeTyper>();
    std::shared_ptr<FakeInputMethodSwitch> inputMethod = std::make_shared<FakeInputMethodSwitch>();
    // The null accessibility layer leaves keys as the only route. Declared last because it is
    // built from the two members above.
    TextInserter inserter {{nullptr, typer, inputMethod}};
};

TEST_F(TextInserterTest, TypesTheLinesOffTheMainThreadWithTheInputMethodOff)
{
    EXPECT_TRUE(insert(u"第一行\\n second\n"_s));
    ASSERT_EQ(typer->typed.size(), 1);
    // The typed-out break splits the text and the final line feed is trimmed, while the space
    // before "second" stays.
    EXPECT_EQ(typer->typed[0], (QStringList {u"第一行"_s, u" second"_s}));
    EXPECT_FALSE(typer->onMainThread);
    EXPECT_TRUE(typer->inputMethodWasSuspended);
    EXPECT_EQ(inputMethod->restores, 1);
    EXPECT_FALSE(inputMethod->suspended);
}

// The input method composes whatever keys reach it while it is on, also keys the window had not
// yet handed on when the typing call returned.
TEST_F(TextInserterTest, TheInputMethodStaysOffUntilTheApplicationHandledTheKeys)
{
    // With false the held actions are not run, as if the window were still busy with the keys.
    EXPECT_TRUE(insert(u"abc"_s, false));
    EXPECT_TRUE(inputMethod->suspended) << "switched back on under keys not yet handled";
    EXPECT_EQ(inputMethod->restores, 0);

    // A second text while the first one's keys are still pending: the input method stays off
    // through both and comes back once, after the second one's keys.
    EXPECT_TRUE(insert(u"def"_s, false));
    EXPECT_TRUE(typer->inputMethodWasSuspended);
    // Still one: the second text finds the input method already off and must not ask again, since
    // a second suspend() could report it as inactive.
    EXPECT_EQ(inputMethod->suspends, 1);
    // Releases what both texts left waiting in one go, and still only one restore may follow.
    typer->keysHandled();
    EXPECT_EQ(inputMethod->restores, 1);
    EXPECT_FALSE(inputMethod->suspended);

    // The next text switches it off again.
    EXPECT_TRUE(insert(u"ghi"_s));
    EXPECT_EQ(inputMethod->suspends, 2);
    EXPECT_EQ(inputMethod->restores, 2);
}

TEST_F(TextInserterTest, InactiveInputMethodIsLeftAlone)
{
    inputMethod->active = false;
    EXPECT_TRUE(insert(u"abc"_s));
    // The typing went ahead without a suspension, and the zero restores show that an input method
    // the user had off is not switched on.
    EXPECT_FALSE(typer->inputMethodWasSuspended);
    EXPECT_EQ(inputMethod->restores, 0);
}

TEST_F(TextInserterTest, NothingToTypeIsAFailureWithoutKeys)
{
    // A line feed, a typed-out break and another line feed trim down to nothing. The zero suspends
    // show that this is noticed before the input method is touched.
    EXPECT_FALSE(insert(u"\n\\n\n"_s));
    EXPECT_TRUE(typer->typed.isEmpty());
    EXPECT_EQ(inputMethod->suspends, 0);
}

TEST_F(TextInserterTest, NoWayToTypeIsAFailure)
{
    typer->available = false;
    EXPECT_FALSE(insert(u"abc"_s));
    EXPECT_TRUE(typer->typed.isEmpty());
    EXPECT_EQ(inputMethod->suspends, 0);

    // A missing typer has to end the same way as one that reports itself unavailable, without
    // being dereferenced.
    TextInserter withoutTyper({nullptr, nullptr, inputMethod});
    EXPECT_EQ(QCoro::waitFor(withoutTyper.insertViaUnicodeEvents(u"abc"_s)),
              TextInsertionOutcome::NotInserted);
}

TEST_F(TextInserterTest, FailedTypingIsReportedAndTheInputMethodRestored)
{
    // The typer takes the lines and then reports failure, so the input method is already off when
    // the error comes and has to be put back on that path as well.
    typer->succeeds = false;
    EXPECT_FALSE(insert(u"abc"_s));
    EXPECT_EQ(inputMethod->restores, 1);
}

// An accessibility layer whose focused element the test describes.
class FakeAccessibility final : public AccessibilityBackend
{
public:
    bool isTrusted() override { return trusted; }
    bool requestTrust() override { return trusted; }
    std::optional<AccessibleElement> focusedElement() override
    {
        // Stands for a desktop where no element has the focus, or an application that exposes
        // none.
        if (!hasFocus)
            return std::nullopt;
        return AccessibleElement(u":1.42"_s, u"/org/a11y/atspi/accessible/7"_s);
    }
    std::optional<AccessibleElement> activeWindow() override { return std::nullopt; }
    // Role and capabilities are what the cases vary to steer the route; other details keep their
    // defaults.
    AccessibleElementInfo describe(const AccessibleElement&) override
    {
        AccessibleElementInfo info;
        info.role = role;
        info.capabilities = capabilities;
        return info;
    }
    std::optional<qint32> processId(const AccessibleElement&) override { return 4242; }
    std::optional<bool> isFocused(const AccessibleElement&) override { return true; }
    std::vector<AccessibleElement> children(const AccessibleElement&) override { return {}; }
    std::optional<AccessibleElement> window(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    std::optional<QString> text(const AccessibleElement&) override { return std::nullopt; }
    std::optional<TextRange> selectedRange(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    std::optional<TextRange> visibleRange(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    TextRangeRead textInRange(const AccessibleElement&, TextRange) override { return {}; }
    TextInsertionResult insertText(const AccessibleElement&, const QString& text) override
    {
        // Noted before the answer is given, so this list counts attempts: refused, failed and
        // timed-out insertions appear in it too.
        inserted.append(text);
        return result;
    }

    // The defaults describe a trusted layer with an editable multi-line element in focus, which
    // takes the text directly. Each case changes only what should lead elsewhere.
    bool trusted = true;
    bool hasFocus = true;
    AccessibleRole role = AccessibleRole::TextArea;
    AccessibleCapabilities capabilities = AccessibleCapability::EditableText;
    TextInsertionResult result = TextInsertionResult::Inserted;
    QStringList inserted;
};

enum class Route { Accessibility, Keys };

struct RouteCase
{
    const char* name;
    QString text;
    // Runs on the fixture's fake just before the insertion, to turn the default element into the
    // one the case is about.
    std::function<void(FakeAccessibility&)> setUp;
    Route route;
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class WithAccessibility : public TextInserterTest
{
protected:
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    // Shares the typer and the switch with the inherited inserter, so the records of those two
    // show whichever inserter was used.
    TextInserter withAccessibility {{accessibility, typer, inputMethod}};
};

class InsertionRoute : public WithAccessibility, public ::testing::WithParamInterface<RouteCase>
{
};

TEST_P(InsertionRoute, PrefersTheFocusedElementWhereItTakesTheText)
{
    const RouteCase& route = GetParam();
    route.setUp(*accessibility);
    EXPECT_EQ(QCoro::waitFor(withAccessibility.insertViaUnicodeEvents(route.text)),
              TextInsertionOutcome::Inserted);
    // The expected lines come from the function under test in the table above, so this case checks
    // only the route and the joining. The text of a RouteCase must contain something to type,
    // because the result is dereferenced without a check.
    const std::optional<QStringList> lines = insertionLines(route.text);
    if (route.route == Route::Accessibility) {
        // The element gets one call with the lines joined by real line feeds: a typed-out break
        // between two lines arrives as a line feed, and a trailing one is gone.
        EXPECT_EQ(accessibility->inserted, QStringList {lines->join(u'\n')});
        EXPECT_TRUE(typer->typed.isEmpty());
        EXPECT_EQ(inputMethod->suspends, 0) << "nothing composes inserted text";
    } else {
        ASSERT_EQ(typer->typed.size(), 1);
        EXPECT_EQ(typer->typed[0], *lines);
    }
}

// The single-line field shows that the text matters as well as the element: " 一行 " goes in
// directly with its spaces, but "a\nb" has two lines and is sent as keys. A refusal or a failure
// also falls back to keys, since in both the text did not go in.
INSTANTIATE_TEST_SUITE_P(
    Elements, InsertionRoute,
    ::testing::Values(
        RouteCase {"MultiLineElementTakesLines", u"第一行\\n第二行\n"_s, [](FakeAccessibility&) {},
                   Route::Accessibility},
        RouteCase {"SingleLineFieldTakesOneLine", u" 一行 "_s,
                   [](FakeAccessibility& a) { a.role = AccessibleRole::TextField; },
                   Route::Accessibility},
        RouteCase {"SingleLineFieldGetsKeysForLines", u"a\nb"_s,
                   [](FakeAccessibility& a) { a.role = AccessibleRole::TextField; }, Route::Keys},
        RouteCase {"NotEditable", u"a"_s, [](FakeAccessibility& a) { a.capabilities = {}; },
                   Route::Keys},
        RouteCase {"PasswordFieldRefused", u"a"_s,
                   [](FakeAccessibility& a) { a.result = TextInsertionResult::Refused; },
                   Route::Keys},
        RouteCase {"ElementRefused", u"a"_s,
                   [](FakeAccessibility& a) { a.result = TextInsertionResult::Failed; },
                   Route::Keys},
        RouteCase {"NotTrusted", u"a"_s, [](FakeAccessibility& a) { a.trusted = false; },
                   Route::Keys},
        RouteCase {"NothingFocused", u"a"_s, [](FakeAccessibility& a) { a.hasFocus = false; },
                   Route::Keys}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WithAccessibility, AnInsertionWithoutAnAnswerInTimeIsNotTypedAgain)
{
    // The application may still insert it: keys now would give the text twice.
    accessibility->result = TextInsertionResult::TimedOut;
    // Neither Inserted nor NotInserted would be true here, so the caller is told that the result
    // is open.
    EXPECT_EQ(QCoro::waitFor(withAccessibility.insertViaUnicodeEvents(u"你好"_s)),
              TextInsertionOutcome::Unconfirmed);
    EXPECT_EQ(accessibility->inserted, QStringList {u"你好"_s});
    EXPECT_TRUE(typer->typed.isEmpty());
}

// The dictation that asked may end, and its inserter go, while the accessibility layer answers:
// the call goes on with what it holds and types the keys.
TEST_F(WithAccessibility, TheInserterMayGoWhileTheAccessibilityLayerAnswers)
{
    // A refusal makes the call use both routes, so the accessibility layer, the typer and the
    // switch are each needed after the inserter is gone.
    accessibility->result = TextInsertionResult::Refused;
    auto inserter = std::make_unique<TextInserter>(
        TextInserter::Dependencies {accessibility, typer, inputMethod});
    auto inserting = inserter->insertViaUnicodeEvents(u"你好"_s);
    // Destroyed before the coroutine is waited for, so whatever it still needs must be held by the
    // coroutine itself and not reached through the inserter.
    inserter.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(inserting)), TextInsertionOutcome::Inserted);
    EXPECT_EQ(accessibility->inserted, QStringList {u"你好"_s});
    ASSERT_EQ(typer->typed.size(), 1);
    EXPECT_EQ(typer->typed[0], QStringList {u"你好"_s});
    // The restore also has to work without the inserter, as this action runs long after its end.
    typer->keysHandled();
    EXPECT_EQ(inputMethod->restores, 1);
}

// In a terminal a line break runs the line: the lines go in as one, joined with spaces.
struct TerminalCase : test::NamedCase
{
    QString text;
    std::function<void(FakeAccessibility&, FakeTyper&)> setUp;
    // The expected lines of the single typing call. They are written out and not computed, because
    // in a terminal they differ from what insertionLines() gives.
    QStringList typed;
};

class TerminalTyping : public WithAccessibility, public ::testing::WithParamInterface<TerminalCase>
{
};

TEST_P(TerminalTyping, NeverSubmitsALine)
{
    const TerminalCase& c = GetParam();
    c.setUp(*accessibility, *typer);
    EXPECT_EQ(QCoro::waitFor(withAccessibility.insertViaUnicodeEvents(c.text)),
              TextInsertionOutcome::Inserted);
    // One call has to carry the whole text, also where it keeps several lines.
    ASSERT_EQ(typer->typed.size(), 1);
    EXPECT_EQ(typer->typed[0], c.typed);
}

// The role alone has to be enough here: the typer still says that the window is no terminal.
const auto kTerminalElement = [](FakeAccessibility& a, FakeTyper&) {
    a.role = AccessibleRole::Terminal;
    a.capabilities = {};
};
const auto kTerminalWindow = [](FakeAccessibility& a, FakeTyper& t) {
    a.hasFocus = false; // an emulator without accessibility
    t.terminal = true;
};

// Joining drops empty lines, so the two commands end up one space apart, and it trims the spaces
// around the pieces: " 第一段 \n第二段" becomes "第一段 第二段". A text of one line has nothing to join and
// keeps its outer spaces.
INSTANTIATE_TEST_SUITE_P(
    Windows, TerminalTyping,
    ::testing::Values(
        TerminalCase {{"TerminalElementJoinsLines"},
                      u"echo one>>log\n\necho two>>log"_s,
                      kTerminalElement,
                      {u"echo one>>log echo two>>log"_s}},
        TerminalCase {{"TerminalWindowJoinsLines"},
                      u" 第一段 \n第二段"_s,
                      kTerminalWindow,
                      {u"第一段 第二段"_s}},
        TerminalCase {{"OneLineAsItIs"}, u" 一行 "_s, kTerminalWindow, {u" 一行 "_s}},
        TerminalCase {{"OtherWindowsKeepTheirLines"},
                      u"a\nb"_s,
                      [](FakeAccessibility& a, FakeTyper&) { a.hasFocus = false; },
                      {u"a"_s, u"b"_s}},
        // An editable field is not a terminal's screen, whatever the window's class says.
        TerminalCase {{"EditableFieldInATerminalClassWindow"},
                      u"a\nb"_s,
                      [](FakeAccessibility& a, FakeTyper& t) {
                          // The element keeps its default editable capability. Two lines do not
                          // fit a single-line field, so they go as keys, and they must arrive as
                          // two lines although the typer reports a terminal.
                          a.role = AccessibleRole::TextField;
                          t.terminal = true;
                      },
                      {u"a"_s, u"b"_s}}),
    test::CaseName());

// A window of ours that the program showed while the user spoke may have the focus: keys there
// type nothing the user asked for, unless the widget focused in it takes text.
enum class OurFocus { None, Button, Field, ReadOnlyField };

struct OwnWindowCase : test::NamedCase
{
    // Set on the fake typer, apart from the real widgets, so a case can have one of our widgets
    // focused while the keys go elsewhere.
    bool ownWindow; // the keys would go to a window of this process
    OurFocus focused;
    TextInsertionOutcome outcome;
};

class KeysForOurWindow : public TextInserterTest,
                         public ::testing::WithParamInterface<OwnWindowCase>
{
};

TEST_P(KeysForOurWindow, GoOnlyIntoATextField)
{
    const OwnWindowCase& c = GetParam();
    typer->ownWindow = c.ownWindow;
    // A real window is needed because the widget in focus is looked up through Qt and not through
    // a fake.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton(u"确定"_s, &window);
    layout->addWidget(field);
    layout->addWidget(button);
    field->setReadOnly(c.focused == OurFocus::ReadOnlyField);
    // For None the window is never shown, so none of its widgets can have the focus.
    if (c.focused != OurFocus::None) {
        window.show();
        window.activateWindow();
        // The two widget classes convert to no common type by themselves, so one side is cast to
        // the base class for the conditional to compile.
        QWidget* focus = c.focused == OurFocus::Button ? static_cast<QWidget*>(button) : field;
        focus->setFocus();
        // Activation is answered by the window system later. Inserting before the focus has
        // arrived would test the case with nothing focused.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusObject() == focus; }));
    }
    EXPECT_EQ(QCoro::waitFor(inserter.insertViaUnicodeEvents(u"你好"_s)), c.outcome);
    typer->keysHandled();
    // A withheld text must leave no trace: no typing call, and the input method not switched off
    // either.
    const bool typed = c.outcome == TextInsertionOutcome::Inserted;
    EXPECT_EQ(typer->typed.size(), typed ? 1 : 0);
    EXPECT_EQ(inputMethod->suspends, typed ? 1 : 0);
}

// The last case has a button of ours focused and still types, because the focused widget counts
// only when the keys would go to our own window.
INSTANTIATE_TEST_SUITE_P(
    Windows, KeysForOurWindow,
    ::testing::Values(
        OwnWindowCase {
            {"OursWithNothingFocused"}, true, OurFocus::None, TextInsertionOutcome::Withheld},
        OwnWindowCase {
            {"OursWithAButtonFocused"}, true, OurFocus::Button, TextInsertionOutcome::Withheld},
        OwnWindowCase {{"OursWithAReadOnlyField"},
                       true,
                       OurFocus::ReadOnlyField,
                       TextInsertionOutcome::Withheld},
        OwnWindowCase {
            {"OursWithAFieldFocused"}, true, OurFocus::Field, TextInsertionOutcome::Inserted},
        OwnWindowCase {{"Another"}, false, OurFocus::Button, TextInsertionOutcome::Inserted}),
    test::CaseName());

TEST_F(TextInserterTest, AStopRequestEndsTypingAsStopped)
{
    std::stop_source stop;
    // Requested before the call, so the result does not depend on timing between threads.
    stop.request_stop();
    // Typing cut short by a stop must be told apart from typing that failed, though the typer
    // returns false for both.
    EXPECT_EQ(QCoro::waitFor(inserter.insertViaUnicodeEvents(u"abc"_s, stop.get_token())),
              TextInsertionOutcome::Stopped);
}

TEST_F(TextInserterTest, NeitherRouteIsAFailure)
{
    auto accessibility = std::make_shared<FakeAccessibility>();
    accessibility->trusted = false;
    typer->available = false;
    // Hides the fixture's inserter, which has no accessibility layer. Here both routes exist but
    // neither can be used, and that has to end as a plain failure.
    TextInserter inserter({accessibility, typer, inputMethod});
    EXPECT_EQ(QCoro::waitFor(inserter.insertViaUnicodeEvents(u"abc"_s)),
              TextInsertionOutcome::NotInserted);
}

} // namespace
} // namespace velliper

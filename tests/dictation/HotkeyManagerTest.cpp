// The hotkey monitor's state machine, driven through its event handler without a desktop.
#include "dictation/HotkeyManager.h"

#include "platform/KeyCodes.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// A hook that runs nothing: it records what it was asked to hold back.
class FakeKeyboardHook final : public KeyboardHook
{
public:
    // Keeps the handler without ever calling it, so events enter the manager through handleEvent
    // instead. A refused start returns before touching any state: handler and running stay as they
    // were.
    bool start(Handler handler, QString*) override
    {
        if (!startSucceeds)
            return false;
        this->handler = std::move(handler);
        running = true;
        return true;
    }
    // Dropping the handler along with the flag leaves nothing of the earlier start behind.
    void stop() override
    {
        handler = nullptr;
        running = false;
    }
    bool isRunning() const override { return running; }
    // Replaces the whole list on each call, so a test can compare it with the complete set the
    // manager currently wants held back.
    void setSwallowableKeys(const QList<SwallowableKey>& keys) override { swallowable = keys; }
    void setDictationKeyCode(qint64 keyCode) override { dictationKey = keyCode; }
    qint64 dictationKeyCode() const override { return dictationKey; }

    Handler handler;
    bool running = false;
    // Cleared by a test to make start() fail; it can be set again later to try a retry on the same
    // hook.
    bool startSucceeds = true;
    QList<SwallowableKey> swallowable;
    qint64 dictationKey = KeyCode::rightControl;
};

using Type = GlobalKeyEvent::Type;
constexpr quint64 kFn = KeyFlag::function;
// Left and right share the general shift bit and differ in the side bit. Events need both, because
// the default shortcut fires for left Shift and not for right Shift.
constexpr quint64 kLeftShift = KeyFlag::shift | KeyFlag::leftShiftKey;
constexpr quint64 kRightShift = KeyFlag::shift | KeyFlag::rightShiftKey;
constexpr quint64 kLeftControl = KeyFlag::control | KeyFlag::leftControlKey;
constexpr qint64 kK = 40;
constexpr qint64 kC = 8;

// One event, the seconds that pass before it, and what the monitor must answer.
struct Step
{
    GlobalKeyEvent event;
    KeyDisposition expected;
    // Seconds the clock moves before this event is handled, not after it. Debounce and Globe
    // timing in the table therefore add up from these gaps.
    double after = 0.05;
};

// The flags argument holds modifiers already down; the fn bit is added here. fnDown(kLeftShift)
// thus describes fn pressed while left Shift is held, which is enough to fire the default shortcut
// without any earlier Shift event.
Step fnDown(quint64 flags = 0, KeyDisposition expected = KeyDisposition::Swallow)
{
    return {{Type::FlagsChanged, KeyCode::function, kFn | flags}, expected};
}
// Carries no fn bit, since the flags describe the state after the change. The expected answer is
// fixed to Swallow, so the capture case, where the release passes, builds its event with
// modifier() instead.
Step fnUp(quint64 flags = 0)
{
    return {{Type::FlagsChanged, KeyCode::function, flags}, KeyDisposition::Swallow};
}
Step modifier(qint64 keyCode, quint64 flags, KeyDisposition expected)
{
    return {{Type::FlagsChanged, keyCode, flags}, expected};
}
Step keyDown(qint64 keyCode, quint64 flags, KeyDisposition expected, double after = 0.05)
{
    return {{Type::KeyDown, keyCode, flags}, expected, after};
}
// The fourth event field marks an auto-repeat. Repeats are expected to pass even when the first
// press was swallowed as the shortcut.
Step keyRepeat(qint64 keyCode, quint64 flags)
{
    return {{Type::KeyDown, keyCode, flags, true}, KeyDisposition::Pass};
}
Step keyUp(qint64 keyCode, quint64 flags, KeyDisposition expected)
{
    return {{Type::KeyUp, keyCode, flags}, expected};
}
Step button(quint64 flags)
{
    return {{Type::ButtonDown, 1, flags}, KeyDisposition::Pass};
}
// Changes the gap of a step built by another helper. It works on its own copy, so it can wrap a
// call inside the table: wait(fnDown(), 0.5) is the same press, half a second later.
Step wait(Step step, double seconds)
{
    step.after = seconds;
    return step;
}

constexpr auto Pass = KeyDisposition::Pass;
constexpr auto Swallow = KeyDisposition::Swallow;

const SecondaryRecordingShortcut kDefaultShortcut = SecondaryRecordingShortcut::defaultShortcut();
// After the key code the flags start with fn, then shift, and end with control. The order matters
// because these are positional initialisers.
const SecondaryRecordingShortcut kControlK {kK, false, false, false, false, true};
const SecondaryRecordingShortcut kFnK {kK, true, false, false, false, false};

// One table row. The last three fields have defaults, but initialisation is positional: a row that
// turns on Esc interception has to spell out its shortcut first, even when it is the default one.
struct SequenceCase
{
    const char* name;
    std::vector<Step> steps;
    QStringList callbacks;
    SecondaryRecordingShortcut shortcut = kDefaultShortcut;
    bool escInterception = false;
    bool captureActive = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SequenceCase. Without it, a failing row would be printed as raw bytes rather than by name.
void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs one table row against a fresh manager that is never started: the test passes events to
// handleEvent itself and moves time by hand.
class HotkeySequence : public ::testing::TestWithParam<SequenceCase>
{
protected:
    // All four callbacks append to one list, so a row checks their order relative to each other as
    // well as their presence.
    void SetUp() override
    {
        manager.onFnPressed = [this] { callbacks.append(u"fnPressed"_s); };
        manager.onFnReleased = [this] { callbacks.append(u"fnReleased"_s); };
        manager.onCancel = [this] { callbacks.append(u"cancel"_s); };
        manager.onStartRecording = [this](RecordingStartShortcut shortcut) {
            callbacks.append(u"start:"_s + rawValue(shortcut));
        };
    }

    std::shared_ptr<FakeKeyboardHook> hook = std::make_shared<FakeKeyboardHook>();
    // Declared before the manager, which is given its address: members are destroyed in reverse
    // order, so the clock outlives its user.
    test::ManualClock clock;
    HotkeyManager manager {hook, &clock};
    QStringList callbacks;
};

TEST_P(HotkeySequence, AnswersEveryEventAndCallsBack)
{
    const SequenceCase& sequence = GetParam();
    manager.setSecondaryShortcut(sequence.shortcut);
    manager.setEscInterceptionEnabled(sequence.escInterception);
    manager.setShortcutCaptureActive(sequence.captureActive);
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& step = sequence.steps[i];
        // Time has to move before the event is handled, or the gap would count towards the
        // following step.
        clock.advance(step.after);
        EXPECT_EQ(manager.handleEvent(step.event), step.expected) << "step " << i;
        // Callbacks never run inside the handler.
        EXPECT_TRUE(callbacks.isEmpty()) << "step " << i;
    }
    // Runs the work the handler posted. This happens once, after the last step, so the list shows
    // what the whole sequence queued, in order.
    QCoreApplication::processEvents();
    EXPECT_EQ(callbacks, sequence.callbacks);
}

// Some rows depend on summed gaps. In MatchWithinDebounceSwallowedSilently the presses fall at
// 0.05, 0.20 and 0.45 s: the second, 0.15 s after the first, is swallowed without a callback, and
// the third fires again. In DefaultShortcutFiresOncePerFnPress the second Shift comes 0.55 s after
// the first and still does not fire, so there the limit is the fn press, not time. In
// ModifierPathDebouncedAcrossPresses the second fn press comes 0.10 s after the first; it starts
// nothing, so its release counts as a tap and reports fnReleased.
INSTANTIATE_TEST_SUITE_P(
    Sequences, HotkeySequence,
    ::testing::Values(
        SequenceCase {"EscPassesWithoutInterception",
                      {keyDown(KeyCode::escape, 0, Pass), keyUp(KeyCode::escape, 0, Pass)},
                      {}},
        SequenceCase {"EscSwallowedAndCancelsOnKeyDownOnly",
                      {keyDown(KeyCode::escape, 0, Swallow), keyUp(KeyCode::escape, 0, Swallow)},
                      {u"cancel"_s},
                      kDefaultShortcut,
                      true},
        SequenceCase {"FnTap", {fnDown(), fnUp()}, {u"fnPressed"_s, u"fnReleased"_s}},
        SequenceCase {"DefaultShortcutFiresOncePerFnPress",
                      {fnDown(), modifier(KeyCode::leftShift, kFn | kLeftShift, Swallow),
                       modifier(KeyCode::leftShift, kFn, Swallow),
                       wait(modifier(KeyCode::leftShift, kFn | kLeftShift, Swallow), 0.5),
                       modifier(KeyCode::leftShift, kFn, Swallow), fnUp()},
                      {u"fnPressed"_s, u"start:fnSecondary"_s}},
        SequenceCase {"ShiftFirstThenFn",
                      {modifier(KeyCode::leftShift, kLeftShift, Pass), fnDown(kLeftShift),
                       fnUp(kLeftShift), modifier(KeyCode::leftShift, 0, Pass)},
                      {u"fnPressed"_s, u"start:fnSecondary"_s}},
        SequenceCase {"RightShiftDoesNotFireTheDefault",
                      {fnDown(), modifier(KeyCode::rightShift, kFn | kRightShift, Swallow),
                       modifier(KeyCode::rightShift, kFn, Swallow), fnUp()},
                      {u"fnPressed"_s}},
        SequenceCase {
            "ShiftAlonePasses",
            {modifier(KeyCode::leftShift, kLeftShift, Pass), modifier(KeyCode::leftShift, 0, Pass)},
            {}},
        SequenceCase {
            "NonModifierShortcutExactModifiers",
            {modifier(KeyCode::leftControl, kLeftControl, Pass), keyDown(kK, kLeftControl, Swallow),
             keyRepeat(kK, kLeftControl), keyUp(kK, kLeftControl, Swallow),
             keyUp(kK, kLeftControl, Pass), wait(keyDown(kK, kLeftControl | kLeftShift, Pass), 0.5),
             keyUp(kK, kLeftControl | kLeftShift, Pass), modifier(KeyCode::leftControl, 0, Pass)},
            {u"start:fnSecondary"_s},
            kControlK},
        SequenceCase {"MatchWithinDebounceSwallowedSilently",
                      {keyDown(kK, kLeftControl, Swallow), keyUp(kK, kLeftControl, Swallow),
                       keyDown(kK, kLeftControl, Swallow, 0.1), keyUp(kK, kLeftControl, Swallow),
                       keyDown(kK, kLeftControl, Swallow, 0.2), keyUp(kK, kLeftControl, Swallow)},
                      {u"start:fnSecondary"_s, u"start:fnSecondary"_s},
                      kControlK},
        SequenceCase {"FnShortcutOnKeySuppressesTheRelease",
                      {fnDown(), keyDown(kK, kFn, Swallow), keyUp(kK, kFn, Swallow), fnUp()},
                      {u"fnPressed"_s, u"start:fnSecondary"_s},
                      kFnK},
        SequenceCase {"FnShortcutNeedsFn", {keyDown(kK, 0, Pass), keyUp(kK, 0, Pass)}, {}, kFnK},
        SequenceCase {"GlobeSwallowedWithinWindowOfFn",
                      {fnDown(), fnUp(), wait(keyDown(KeyCode::globe, 0, Swallow), 0.3),
                       keyUp(KeyCode::globe, 0, Swallow),
                       wait(keyDown(KeyCode::globe, 0, Pass), 0.5), keyUp(KeyCode::globe, 0, Pass)},
                      {u"fnPressed"_s, u"fnReleased"_s}},
        SequenceCase {"CaptureSwallowsFnSilentlyAndPassesKeys",
                      {fnDown(), keyDown(kK, kLeftControl, Pass), keyUp(kK, kLeftControl, Pass),
                       modifier(KeyCode::function, 0, Pass), keyDown(KeyCode::escape, 0, Swallow),
                       keyUp(KeyCode::escape, 0, Swallow)},
                      {u"cancel"_s},
                      kControlK,
                      true,
                      true},
        SequenceCase {"DictationKeyAsModifierIsNotATap",
                      {fnDown(), keyDown(kC, kFn, Pass), keyUp(kC, kFn, Pass), fnUp()},
                      {u"fnPressed"_s}},
        SequenceCase {
            "ClickDuringPressIsNotATap", {fnDown(), button(kFn), fnUp()}, {u"fnPressed"_s}},
        SequenceCase {"ModifierHeldBeforeFnStillATap",
                      {modifier(KeyCode::leftControl, kLeftControl, Pass), fnDown(kLeftControl),
                       modifier(KeyCode::leftControl, kFn, Swallow), fnUp()},
                      {u"fnPressed"_s, u"fnReleased"_s}},
        SequenceCase {"EscDuringPressIsNotATap",
                      {fnDown(), keyDown(KeyCode::escape, kFn, Swallow),
                       keyUp(KeyCode::escape, kFn, Swallow), fnUp()},
                      {u"fnPressed"_s, u"cancel"_s},
                      kDefaultShortcut,
                      true},
        SequenceCase {"ModifierPathDebouncedAcrossPresses",
                      {fnDown(kLeftShift), fnUp(kLeftShift), wait(fnDown(kLeftShift), 0.05),
                       fnUp(kLeftShift)},
                      {u"fnPressed"_s, u"start:fnSecondary"_s, u"fnPressed"_s, u"fnReleased"_s}},
        SequenceCase {
            "NextPressAfterModifierUseIsATapAgain",
            {fnDown(), keyDown(kC, kFn, Pass), keyUp(kC, kFn, Pass), fnUp(), fnDown(), fnUp()},
            {u"fnPressed"_s, u"fnPressed"_s, u"fnReleased"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

// The list has to follow the flag in both directions; a leftover entry would keep Esc held back
// after interception ends.
TEST(HotkeyManagerTest, HoldsBackEscOnlyWhileIntercepting)
{
    auto hook = std::make_shared<FakeKeyboardHook>();
    HotkeyManager manager(hook);
    ASSERT_TRUE(manager.start());
    EXPECT_TRUE(hook->swallowable.isEmpty()) << "the default shortcut is on a modifier key";
    manager.setEscInterceptionEnabled(true);
    EXPECT_EQ(hook->swallowable, (QList<SwallowableKey> {{KeyCode::escape, 0, true}}));
    manager.setEscInterceptionEnabled(false);
    EXPECT_TRUE(hook->swallowable.isEmpty());
}

// The manager is not started here, so the setters must update the hook's list by themselves.
// Capture removes the shortcut, letting the user press that same combination, but leaves Esc in
// place.
TEST(HotkeyManagerTest, HoldsBackANonModifierShortcutExceptDuringCapture)
{
    auto hook = std::make_shared<FakeKeyboardHook>();
    HotkeyManager manager(hook);
    manager.setSecondaryShortcut(SecondaryRecordingShortcut {kK, true, true, false, false, true});
    // The expected modifiers are the general bits without a left or right side, unlike the flags
    // that the key events above carry.
    const SwallowableKey shortcutKey {kK, KeyFlag::function | KeyFlag::shift | KeyFlag::control,
                                      false};
    EXPECT_EQ(hook->swallowable, QList<SwallowableKey> {shortcutKey});
    manager.setShortcutCaptureActive(true);
    EXPECT_TRUE(hook->swallowable.isEmpty());
    manager.setEscInterceptionEnabled(true);
    EXPECT_EQ(hook->swallowable, (QList<SwallowableKey> {{KeyCode::escape, 0, true}}));
    manager.setShortcutCaptureActive(false);
    // List comparison depends on order: Esc comes first, then the shortcut, although the shortcut
    // was set earlier.
    EXPECT_EQ(hook->swallowable, (QList<SwallowableKey> {{KeyCode::escape, 0, true}, shortcutKey}));
    manager.setSecondaryShortcut(kDefaultShortcut);
    EXPECT_EQ(hook->swallowable, (QList<SwallowableKey> {{KeyCode::escape, 0, true}}));
}

TEST(HotkeyManagerTest, StartFailsWhenTheHookCannotStartAndCanBeRetried)
{
    auto hook = std::make_shared<FakeKeyboardHook>();
    hook->startSucceeds = false;
    HotkeyManager manager(hook);
    EXPECT_FALSE(manager.start());
    EXPECT_FALSE(manager.isRunning());
    hook->startSucceeds = true;
    EXPECT_TRUE(manager.start());
    EXPECT_TRUE(manager.isRunning());
    // A second start keeps the running hook.
    hook->handler = nullptr;
    // The handler was emptied as a marker. Had the manager started the hook again, the fake would
    // have stored a new handler and the next check would fail.
    EXPECT_TRUE(manager.start());
    EXPECT_EQ(hook->handler, nullptr);
    manager.stop();
    EXPECT_FALSE(manager.isRunning());
}

// Covers two cases: onFnPressed is never set, and onFnReleased is cleared between the event and
// its delivery. The callback must therefore be looked up when the posted work runs; a copy taken
// while handling the event would still raise the counter to 1.
TEST(HotkeyManagerTest, UnsetCallbackIsSkipped)
{
    auto hook = std::make_shared<FakeKeyboardHook>();
    HotkeyManager manager(hook);
    int released = 0;
    manager.onFnReleased = [&released] { ++released; };
    manager.handleEvent({Type::FlagsChanged, KeyCode::function, kFn});
    manager.handleEvent({Type::FlagsChanged, KeyCode::function, 0});
    // Cleared before the posted work runs: nothing is called.
    manager.onFnReleased = nullptr;
    QCoreApplication::processEvents();
    EXPECT_EQ(released, 0);
}

} // namespace
} // namespace velliper

// The second-shortcut capture: key sequences to what the popup shows and what saving stores, the
// application-wide key filter, and the popup never outliving its page.
#include "ui/workbench/ShortcutCapture.h"

#include "core/SharedSettingKeys.h"
#include "dictation/ShortcutNotifications.h"
#include "foundation/NotificationCenter.h"
#include "platform/KeyCodes.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"
#include "ui/workbench/VoiceInputCapabilityViewModel.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

using Type = GlobalKeyEvent::Type;
// Each modifier constant joins the general bit with the bit of the left key. The general bit is
// what makes a modifier count: a side bit on its own names no modifier.
constexpr quint64 kFn = KeyFlag::function;
constexpr quint64 kShift = KeyFlag::shift | KeyFlag::leftShiftKey;
constexpr quint64 kCommand = KeyFlag::command | KeyFlag::leftCommandKey;
constexpr quint64 kControl = KeyFlag::control | KeyFlag::leftControlKey;
// Stands for a flag that may be set during any key press but is no modifier of a shortcut, so a
// main key held with nothing else is still rejected.
constexpr quint64 kCapsLock = KeyFlag::alphaShift;

// The prompt for a combination, shown while nothing is held or captured.
const QString kPress = u"请按组合键"_s;
// Asks for a main key once a modifier has been pressed. The capture reports it through
// errorText(), like the rejection below.
const QString kContinue = u"请继续按一个主键（如 Space / K）。"_s;
// Says that a combination needs a modifier as well as a main key.
const QString kRejected = u"该组合不可用：必须包含修饰键 + 主键。"_s;

// The notifications of the capture, in order: "active:1", "active:0", "raw:<stored form>".
class NotificationLog
{
public:
    // Both observers capture `this`. The QObject member makes the class non-copyable, so the
    // pointer can't end up referring to another log. Create the log before open(), otherwise the
    // first "active:1" is missed.
    NotificationLog()
    {
        auto& center = NotificationCenter::shared();
        center.observe(ShortcutNotifications::captureStateChanged.toString(), &m_context,
                       [this](const Notification& n) {
                           m_lines.append(
                               u"active:"_s
                               + (n.userInfo.value(u"isActive"_s).toBool() ? u"1"_s : u"0"_s));
                       });
        center.observe(ShortcutNotifications::secondaryShortcutDidChange.toString(), &m_context,
                       [this](const Notification& n) {
                           m_lines.append(u"raw:"_s
                                          + n.userInfo.value(u"shortcutRaw"_s).toString());
                       });
    }
    QStringList lines() const { return m_lines; }

private:
    QObject m_context;
    QStringList m_lines;
};

// One step of a user at the popup.
struct Step
{
    // Flags and KeyDown become events for handle(), while ReEnter and Save call the method of that
    // name and use neither of the fields below.
    enum Kind { Flags, KeyDown, ReEnter, Save } kind;
    quint64 flags = 0;
    qint64 keyCode = 0;
};

// Leaves keyCode at 0, and the test passes 0 for a flag change anyway.
Step flags(quint64 f)
{
    return {Step::Flags, f};
}
// Takes the code first, although Step stores the flags first, so the two are swapped in the
// initializer.
Step key(qint64 code, quint64 f)
{
    return {Step::KeyDown, f, code};
}
const Step reEnter {Step::ReEnter};
const Step save {Step::Save};

// The rows initialize this by position, with the case name in the inner braces, so a new field or
// a changed order affects every row of the table.
struct SequenceCase : test::NamedCase
{
    QList<Step> steps;
    // Compared only while the popup is still open, as are the error and the capture. Rows that end
    // in a successful save leave these three empty.
    QString display;
    // Can outlast the keys that caused it: Shift pressed and released brings back the prompt as
    // display text but keeps kContinue here.
    QString error;
    // The form is key code, Fn, Shift, Alt, Super, Ctrl, separated by bars. Shift + Space is
    // 49|0|1|0|0|0 and Super + K is 40|0|0|0|1|0.
    std::optional<QString> captured; // stored form of the capture
    // False only for rows whose save succeeds. A save with nothing captured, or of a combination
    // with Esc, leaves the popup open with a message.
    bool stillOpen;
    std::optional<QString> stored; // the setting after the steps; nothing: not written
};

class CaptureSequence : public ::testing::TestWithParam<SequenceCase>
{
};

// Feeds the events straight to handle(), past the key filter, so the rows depend on neither a
// keymap nor X keycodes. Afterwards it compares the popup, the setting, the page's own value and
// the notifications.
TEST_P(CaptureSequence, ShowsAndStores)
{
    const SequenceCase& row = GetParam();
    // Another shortcut than the default, so that saving the default is a change.
    const QString before = u"12|0|0|0|1|0"_s;
    // Written before the log and the page exist, so the log holds only what the steps cause. The
    // value is Super + Q, which the row that saves the current shortcut again uses on purpose.
    SharedSettingKeys::defaults().set(u"mac.shortcut.fnSecondary.shortcut"_s, before);
    NotificationLog log;
    VoiceInputCapabilityViewModel page(
        ShortcutCapture::Configuration {.keymap = [] { return std::nullopt; }}, nullptr);
    ShortcutCapture& capture = *page.capture();
    capture.open();
    for (const Step& step : row.steps) {
        switch (step.kind) {
        case Step::Flags:
            capture.handle({Type::FlagsChanged, 0, step.flags, false});
            break;
        case Step::KeyDown:
            capture.handle({Type::KeyDown, step.keyCode, step.flags, false});
            break;
        case Step::ReEnter:
            capture.reEnter();
            break;
        case Step::Save:
            capture.save();
            break;
        }
    }
    // Checked first, because the texts and the capture are compared only for a popup that is still
    // open.
    EXPECT_EQ(capture.isActive(), row.stillOpen);
    if (row.stillOpen) {
        EXPECT_EQ(capture.displayText(), row.display);
        EXPECT_EQ(capture.errorText(), row.error);
        // Whether saving is offered depends on there being a capture, not on whether the save will
        // succeed: Fn with Esc is captured and offered, yet save() refuses it.
        EXPECT_EQ(capture.canSave(), row.captured.has_value());
        EXPECT_EQ(capture.captured() ? std::optional(capture.captured()->storedValue())
                                     : std::nullopt,
                  row.captured);
    }
    // A row without a stored value expects the earlier shortcut untouched. For the row that saves
    // Super + Q again both values are equal, so only the log below shows that a save took place.
    const QString stored = row.stored.value_or(before);
    EXPECT_EQ(SharedSettingKeys::defaults().string(u"mac.shortcut.fnSecondary.shortcut"_s), stored);
    // The page has to agree with the setting, or its key caps would show a shortcut that is not
    // the stored one.
    EXPECT_EQ(page.fnSecondaryShortcut().storedValue(), stored);
    // A successful save announces the new shortcut before it announces the end of the capture. A
    // popup left open has announced only its opening.
    QStringList expectedLog {u"active:1"_s};
    if (row.stored)
        expectedLog << u"raw:"_s + *row.stored << u"active:0"_s;
    EXPECT_EQ(log.lines(), expectedLog);
}

// Two rules are easy to break here. A main key without a modifier drops an earlier capture: Shift
// + Space, then Space alone, ends with nothing to save. Modifiers alone after a capture change
// only the display: after Shift + Space, pressing and releasing Super leaves "Super" on show while
// 49|0|1|0|0|0 is still what gets saved. With no capture, releasing the modifiers brings the
// prompt back instead.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureSequence,
    ::testing::Values(SequenceCase {{"Opened"}, {}, kPress, {}, std::nullopt, true, std::nullopt},
                      SequenceCase {{"ShiftHeld"},
                                    {flags(kShift)},
                                    u"Shift"_s,
                                    kContinue,
                                    std::nullopt,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"ShiftThenSpace"},
                                    {flags(kShift), key(49, kShift)},
                                    u"Shift + Space"_s,
                                    {},
                                    u"49|0|1|0|0|0"_s,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"ShiftSpaceSaved"},
                                    {flags(kShift), key(49, kShift), flags(0), save},
                                    {},
                                    {},
                                    std::nullopt,
                                    false,
                                    u"49|0|1|0|0|0"_s},
                      SequenceCase {{"CommandKSaved"},
                                    {flags(kCommand), key(40, kCommand), save},
                                    {},
                                    {},
                                    std::nullopt,
                                    false,
                                    u"40|0|0|0|1|0"_s},
                      SequenceCase {{"ReEnterSaved"},
                                    {flags(kCommand), key(40, kCommand), reEnter, save},
                                    {},
                                    {},
                                    std::nullopt,
                                    false,
                                    u"56|1|0|0|0|0"_s},
                      SequenceCase {{"ReEnterShowsDefault"},
                                    {reEnter},
                                    u"右 Ctrl + 左 Shift"_s,
                                    {},
                                    u"56|1|0|0|0|0"_s,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"SpaceAloneDropsTheEarlierCapture"},
                                    {flags(kShift), key(49, kShift), flags(0), key(49, 0)},
                                    kPress,
                                    kRejected,
                                    std::nullopt,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"RejectedShowsTheHeldModifiers"},
                                    {flags(kCapsLock), key(40, kCapsLock)},
                                    kPress,
                                    kRejected,
                                    std::nullopt,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"ShiftPressedAndReleasedKeepsThePrompt"},
                                    {flags(kShift), flags(0)},
                                    kPress,
                                    kContinue,
                                    std::nullopt,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"FnEscCapturedButNotSaved"},
                                    {flags(kFn), key(53, kFn), save},
                                    u"右 Ctrl + Esc"_s,
                                    u"不建议使用 Esc（会和取消录音冲突）。"_s,
                                    u"53|1|0|0|0|0"_s,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"EscAloneIsRejected"},
                                    {key(53, 0)},
                                    kPress,
                                    kRejected,
                                    std::nullopt,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"FnKeyItselfIsRejected"},
                                    {key(KeyCode::function, kFn)},
                                    u"右 Ctrl"_s,
                                    kRejected,
                                    std::nullopt,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"CommandQIsCaptured"},
                                    {key(12, kCommand)},
                                    u"Super + Q"_s,
                                    {},
                                    u"12|0|0|0|1|0"_s,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"SavingTheCurrentShortcutAgainAnnouncesIt"},
                                    {key(12, kCommand), save},
                                    {},
                                    {},
                                    std::nullopt,
                                    false,
                                    u"12|0|0|0|1|0"_s},
                      SequenceCase {{"ModifiersAfterACaptureOnlyChangeTheDisplay"},
                                    {key(49, kShift), flags(kCommand), flags(0)},
                                    u"Super"_s,
                                    {},
                                    u"49|0|1|0|0|0"_s,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"ModifiersAfterACaptureSaveTheCapture"},
                                    {key(49, kShift), flags(kCommand), flags(0), save},
                                    {},
                                    {},
                                    std::nullopt,
                                    false,
                                    u"49|0|1|0|0|0"_s},
                      SequenceCase {{"CapsLockIsNotPartOfTheShortcut"},
                                    {flags(kCapsLock | kShift), key(40, kCapsLock | kShift)},
                                    u"Shift + K"_s,
                                    {},
                                    u"40|0|1|0|0|0"_s,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"ModifierWordsInTheirOrder"},
                                    {flags(kCommand | kShift | kControl | kFn | KeyFlag::option)},
                                    u"右 Ctrl + Ctrl + Alt + Shift + Super"_s,
                                    kContinue,
                                    std::nullopt,
                                    true,
                                    std::nullopt},
                      SequenceCase {{"SaveWithNothingCaptured"},
                                    {save},
                                    kPress,
                                    u"请先按下一个组合键。"_s,
                                    std::nullopt,
                                    true,
                                    std::nullopt}),
    test::CaseName {});

// Needs settings in which the second shortcut has not been stored, since it expects the default
// key caps and an absent setting at the end.
TEST(ShortcutCapture, CancelStoresNothingAndReopeningStartsAfresh)
{
    NotificationLog log;
    VoiceInputCapabilityViewModel page(
        ShortcutCapture::Configuration {.keymap = [] { return std::nullopt; }}, nullptr);
    ShortcutCapture& capture = *page.capture();
    capture.open();
    // Super + K is captured, then Space without a modifier replaces it with a rejection. That
    // leaves an error behind, which the reopening further down has to clear.
    capture.handle({Type::KeyDown, 40, kCommand, false});
    capture.handle({Type::KeyDown, 49, 0, false});
    capture.close();
    EXPECT_FALSE(capture.isActive());
    EXPECT_FALSE(capture.isFilterInstalled());
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(page.secondaryKeyCaps(), (QStringList {u"右 Ctrl"_s, u"左 Shift"_s}));
    // The page shows the default without writing it, so an unset shortcut stays unset after a
    // cancel.
    EXPECT_FALSE(SharedSettingKeys::secondaryShortcut.isStored());
    // No "raw:" line appears between the two, because closing without a save announces no
    // shortcut.
    EXPECT_EQ(log.lines(), (QStringList {u"active:1"_s, u"active:0"_s}));
    // Closed: events are not taken.
    capture.handle({Type::KeyDown, 40, kCommand, false});
    // Super + K would be a valid capture, so a closed popup that still took events would show up
    // here as something to save.
    EXPECT_FALSE(capture.canSave());

    capture.open();
    // The prompt is back and the rejection from before the close is gone.
    EXPECT_EQ(capture.displayText(), kPress);
    EXPECT_EQ(capture.errorText(), QString());
    EXPECT_FALSE(capture.canSave());
    EXPECT_EQ(log.lines(), (QStringList {u"active:1"_s, u"active:0"_s, u"active:1"_s}));
}

// Key events of the application, as the xcb platform delivers them: X keycodes of a US keymap.
constexpr int kXShiftL = 50, kXControlL = 37, kXControlR = 105, kXSuperL = 133, kXSpace = 65,
              kXK = 45, kXQ = 24, kXCapsLock = 66;

// Maps every X keycode, used as the index, to the key code that the capture works with.
std::array<qint64, 256> usKeymap()
{
    // Starts out uninitialized, so the loop has to fill all 256 entries before the known keys are
    // set.
    std::array<qint64, 256> codes;
    // Keys outside the short list get a distinct code from 0x10000 upwards, so none can pass for a
    // real key. X keycode 200, for example, becomes 65736.
    for (int i = 0; i < 256; ++i)
        codes[i] = 0x10000 + i;
    codes[kXShiftL] = KeyCode::leftShift;
    codes[kXControlL] = KeyCode::leftControl;
    // Right Ctrl is the default dictation key, so in the tests below this entry plays the Fn role
    // while left Ctrl is plain Ctrl.
    codes[kXControlR] = KeyCode::rightControl;
    codes[kXSuperL] = KeyCode::leftCommand;
    codes[kXSpace] = KeyCode::space;
    codes[kXK] = 40;
    codes[kXQ] = 12;
    codes[kXCapsLock] = KeyCode::capsLock;
    return codes;
}

// An object of the application that counts the key events that reach it.
class KeyTarget : public QObject
{
public:
    // An application event filter runs before the receiver's event(), so a swallowed key never
    // gets counted. With no filter active, press() adds 2, for the override and the press, and
    // release() adds 1.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease
            || e->type() == QEvent::ShortcutOverride) {
            ++received;
        }
        return QObject::event(e);
    }
    int received = 0;
};

class CaptureKeyFilter : public ::testing::Test
{
protected:
    // Returns whether the shortcut override was accepted (no shortcut fires).
    bool press(int xKeycode, bool autoRepeat = false)
    {
        // Qt offers a key as a shortcut override before the press itself, so both are sent in that
        // order. The X keycode travels as the native scan code, while the Qt key stays unknown and
        // no modifiers are given. The capture can therefore learn the held modifiers only from
        // earlier presses and releases.
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_unknown, Qt::NoModifier,
                           quint32(xKeycode), 0, 0);
        // Events start out accepted. Without this the result would be true even when nobody took
        // the override.
        override.ignore();
        QCoreApplication::sendEvent(&target, &override);
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, quint32(xKeycode), 0, 0,
                        QString(), autoRepeat);
        QCoreApplication::sendEvent(&target, &event);
        return override.isAccepted();
    }
    void release(int xKeycode)
    {
        // A release has no override before it, so it is a single event.
        QKeyEvent event(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, quint32(xKeycode), 0,
                        0);
        QCoreApplication::sendEvent(&target, &event);
    }

    KeyTarget target;
    // Built with a keymap, unlike the page in the sequence test, so X keycodes are translated. Its
    // capture starts closed, and each test opens it when needed.
    VoiceInputCapabilityViewModel page {
        ShortcutCapture::Configuration {.keymap = [] { return std::optional(usKeymap()); }},
        nullptr};
    // Refers into `page`, so it must stay declared after it.
    ShortcutCapture& capture = *page.capture();
};

// Counts what gets through: 2 for the press and 1 for the release make 3 before opening, nothing
// is added while open, and one press after closing makes 5.
TEST_F(CaptureKeyFilter, SwallowsEveryKeyWhileOpenAndNoneAfterwards)
{
    press(kXQ);
    release(kXQ);
    EXPECT_EQ(target.received, 3);
    capture.open();
    // The accepted override is what keeps the application's own shortcuts from firing during a
    // capture.
    EXPECT_TRUE(press(kXControlL));
    press(kXQ);
    release(kXQ);
    release(kXControlL);
    EXPECT_EQ(target.received, 3);
    // Letting go of Ctrl after the capture doesn't clear the words.
    EXPECT_EQ(capture.displayText(), u"Ctrl + Q"_s);
    capture.close();
    press(kXQ);
    EXPECT_EQ(target.received, 5);
}

// Since press() sends no modifiers, the stored flags prove that the filter keeps track of held
// modifier keys itself.
TEST_F(CaptureKeyFilter, ModifierKeysBecomeFlagChangesAndTheDictationKeyIsFn)
{
    capture.open();
    press(kXControlR);
    EXPECT_EQ(capture.displayText(), u"右 Ctrl"_s);
    EXPECT_EQ(capture.errorText(), kContinue);
    press(kXShiftL);
    EXPECT_EQ(capture.displayText(), u"右 Ctrl + Shift"_s);
    press(kXK);
    // Both the Fn and Shift fields are 1: right Ctrl is stored as the role, not as Ctrl, whose
    // field stays 0.
    EXPECT_EQ(capture.captured()->storedValue(), u"40|1|1|0|0|0"_s);
    release(kXK);
    release(kXShiftL);
    release(kXControlR);
    // Shift released with the dictation key still held shows it; releasing it too keeps the
    // last words.
    EXPECT_EQ(capture.displayText(), u"右 Ctrl"_s);
    // The display has followed the releases, but the captured shortcut has not.
    EXPECT_EQ(capture.captured()->storedValue(), u"40|1|1|0|0|0"_s);
}

TEST_F(CaptureKeyFilter, SuperIsCommandAndCapsLockIsIgnored)
{
    capture.open();
    press(kXCapsLock);
    release(kXCapsLock);
    // Caps Lock neither counts as a held modifier nor is rejected as a main key.
    EXPECT_EQ(capture.displayText(), kPress);
    press(kXSuperL);
    press(kXSpace);
    EXPECT_EQ(capture.captured()->storedValue(), u"49|0|0|0|1|0"_s);
    // A held key repeats as key downs: still the same capture.
    press(kXSpace, true);
    press(kXSpace, true);
    EXPECT_EQ(capture.captured()->storedValue(), u"49|0|0|0|1|0"_s);
    release(kXSpace);
    release(kXSuperL);
    // Super has been released, so this Space has no modifier. It is rejected and takes the earlier
    // capture with it.
    press(kXSpace);
    EXPECT_FALSE(capture.canSave());
    EXPECT_EQ(capture.errorText(), kRejected);
}

// With a keymap these two presses would capture Shift + K. Without one, Shift is not recognised as
// a modifier, so nothing is held when K arrives. The fixture's own page stays closed, so only
// `bare` can be swallowing the keys.
TEST_F(CaptureKeyFilter, WithoutAKeymapKeysAreUnknownButStillSwallowed)
{
    VoiceInputCapabilityViewModel bare(
        ShortcutCapture::Configuration {.keymap = [] { return std::nullopt; }}, nullptr);
    bare.capture()->open();
    press(kXShiftL);
    press(kXK);
    EXPECT_EQ(target.received, 0);
    EXPECT_FALSE(bare.capture()->canSave());
    EXPECT_EQ(bare.capture()->errorText(), kRejected);
}

// The capture must never outlive its page: every key would stay swallowed and the hotkey monitor
// would keep ignoring the dictation key.
enum class PageGoesAway { Destroyed, Disappears };

// The fixture supplies the target and press(). Its own page stays closed, and each test owns a
// second page that it can destroy.
class CaptureLifetime : public CaptureKeyFilter, public ::testing::WithParamInterface<PageGoesAway>
{
};

// Checks the end of the capture from outside, by the notification and by keys getting through
// again, because a destroyed page can no longer be asked.
TEST_P(CaptureLifetime, ClosesTheCaptureAndAnnouncesIt)
{
    NotificationLog log;
    auto owned = std::make_unique<VoiceInputCapabilityViewModel>(
        ShortcutCapture::Configuration {.keymap = [] { return std::optional(usKeymap()); }},
        nullptr);
    owned->capture()->open();
    press(kXK);
    // Proves that the filter was active, without which the final count would say nothing.
    EXPECT_EQ(target.received, 0);
    if (GetParam() == PageGoesAway::Destroyed) {
        owned.reset();
    } else {
        owned->disappear();
        EXPECT_FALSE(owned->capture()->isActive());
    }
    // The end is announced even when the page is destroyed without close() being called first.
    EXPECT_EQ(log.lines(), (QStringList {u"active:1"_s, u"active:0"_s}));
    press(kXK);
    // The override and the press both arrive, so the filter is gone.
    EXPECT_EQ(target.received, 2);
}

// Names the two cases, which would otherwise appear in the test output by index.
INSTANTIATE_TEST_SUITE_P(Page, CaptureLifetime,
                         ::testing::Values(PageGoesAway::Destroyed, PageGoesAway::Disappears),
                         [](const auto& info) {
                             return info.param == PageGoesAway::Destroyed
                                 ? std::string("Destroyed")
                                 : std::string("Disappears");
                         });

} // namespace
} // namespace velliper

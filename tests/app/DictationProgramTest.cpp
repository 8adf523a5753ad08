// The real `velliper` program dictating as a user would: signed in against the stand-in service
// (its address in the program's Info.json), the dictation key tapped with XTest while a target
// window of ours has the focus, a tone played into the test session's microphone, the key tapped
// again; the stand-in's recognised text arrives in the target's field, cleaned up, or as it came
// when the clean-up fails, or is offered for copying when no window would get the keys or only a
// window of the program's own without a text field; the history keeps the dictation. A window the
// program shows while the user speaks leaves the focus where it is. The tray menu's settings item
// shows the settings page; its quit item ends the program.
#include "DictationProgramFixture.h"
#include "core/SharedSettingKeys.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"
#include "records/RecordSettingKeys.h"
#include "records/UsageStatisticsRecorder.h"
#include "records/VoiceRecoveryStore.h"
#include "support/AccessibilityTree.h"
#include "support/NamedCases.h"
#include "support/SilentBus.h"
#include "textprocessing/AutoHotwordInbox.h"
#include "textprocessing/AutoHotwordTriggerStore.h"

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using test::clickTrayMenuItemUntil;
using test::DictationProgramTest;

TEST_F(DictationProgramTest, DictatesIntoTheFocusedWindowAndQuitsFromTheTray)
{
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);

    const QRegularExpression expected(u"^这是本地替身服务的识别结果，录音\\d+\\.\\d秒。?$"_s);
    QString typed;
    const auto waitForTyped = [&] {
        return test::waitUntil(
            [&] {
                typed = target->state(u"line"_s).text;
                return expected.match(typed).hasMatch();
            },
            30000);
    };

    dictate(program, 1.5);
    EXPECT_TRUE(waitForTyped()) << "typed: " << typed.toStdString() << "\n"
                                << program.output().toStdString();
    EXPECT_EQ(activeWindowPid(), target->pid()) << "the panel never takes the focus";
    EXPECT_FALSE(service.requests(u"POST"_s, u"api/process-text"_s).isEmpty())
        << "the text was cleaned up";
    {
        const auto entry = waitForNewestHistoryEntry(typed);
        ASSERT_TRUE(entry) << "the dictation is in the history";
        EXPECT_EQ(entry->text, typed);
        EXPECT_FALSE(entry->isRetryable());
        // Its recording was kept while it was processed, and went once the text was delivered.
        const QRegularExpression saved(u"\\[VoiceRecovery\\] saved id=([0-9A-F-]{36})"_s);
        const QString recoveryID = saved.match(program.output()).captured(1);
        ASSERT_FALSE(recoveryID.isEmpty()) << program.output().toStdString();
        EXPECT_TRUE(test::waitUntil([&] {
            return !VoiceRecoveryStore(VoiceRecoveryStore::defaultDirectory()).item(recoveryID);
        })) << "the kept recording was deleted";
        // The statistics count the dictation.
        const VoiceOutputMode mode = SharedSettingKeys::fnShortcutMode.value();
        EXPECT_TRUE(test::waitUntil([&] {
            UserDefaults::standard().synchronize();
            return UsageStatisticsKeys::modeCount(mode).value() == 1;
        })) << "the mode's count";
        EXPECT_EQ(UsageStatisticsKeys::totalDictationWords().value(),
                  UsageStatisticsRecorder::countedWords(typed));
        EXPECT_EQ(UsageStatisticsKeys::dailyOutputCharacters().value(), typed.size());
        const double seconds = UsageStatisticsKeys::totalDictationSeconds().value();
        EXPECT_GT(seconds, 1.0) << "at least the tone";
        EXPECT_LT(seconds, 60.0);
        EXPECT_EQ(UsageStatisticsKeys::modeSeconds(mode).value(), seconds);
    }

    // With the clean-up failing, the recognised text is typed as it came.
    target->setText(u"line"_s, QString());
    service.setRoute(u"POST"_s, u"api/process-text"_s, {500, {}, "{}"});
    dictate(program, 1.0);
    EXPECT_TRUE(waitForTyped()) << "typed: " << typed.toStdString() << "\n"
                                << program.output().toStdString();
    EXPECT_TRUE(program.waitForOutput(u"status=500 fallback=raw_text"_s))
        << program.output().toStdString();

    // "设置..." brings the main window forward on its settings page.
    const QString tray = trayItemService(program.pid());
    ASSERT_FALSE(tray.isEmpty());
    ASSERT_TRUE(clickTrayMenuItemUntil(tray, u"设置..."_s, [&] {
        return program.output().contains(u"main window shown on its settings page"_s);
    })) << program.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000));
    EXPECT_FALSE(program.output().contains(u".qml:"_s))
        << "no QML warning: " << program.output().toStdString();

    ASSERT_TRUE(clickTrayMenuItemUntil(tray, u"退出 桥岚输入法"_s, [&] {
        return program.output().contains(u"HotkeyManager stopped keyboard hook"_s);
    })) << program.output().toStdString();
    ASSERT_TRUE(program.waitForExit(30000)) << program.output().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"exited cleanly"_s)) << program.output().toStdString();
}

TEST_F(DictationProgramTest, OffersTheTextForCopyingWhenNoWindowTakesTheKeys)
{
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    // The field must be known on the accessibility bus, as the program notes it when the
    // recording starts and later reads it to see that the text is not there.
    ASSERT_TRUE(accessibilityNamesTheField(*target));

    // While the user speaks, the program's main window is closed (the window manager would hand
    // it the focus next; by now the launch no longer brings it back) and then the window the
    // user dictates into closes itself: nothing has the focus.
    dictate(program, 1.0, [&] {
        ASSERT_TRUE(test::waitUntil([&] {
            const QList<quint64> windows = mainWindows(program);
            for (quint64 window : windows)
                x11.closeWindow(window);
            return windows.isEmpty();
        })) << "the main window closed";
        target->hide();
        ASSERT_TRUE(x11.movePointerToBareDesktop()) << "no bare spot on the screen";
        ASSERT_TRUE(test::waitUntil([&] { return x11.keysGoNowhere(); }))
            << "focus: " << x11.inputFocus();
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(program.waitForOutput(u"[Processing] copy_recovery"_s, 30000))
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"insert.keys no window has the keyboard focus"_s))
        << program.output().toStdString();
    EXPECT_FALSE(program.output().contains(u"已插入输入框"_s)) << program.output().toStdString();

    // Its copy button puts the text on the clipboard.
    // Clicked once the panel holds still (it grows out of the capsule).
    std::optional<QPoint> copyButton;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto before = recoveryCopyButton(program.pid());
        QTest::qWait(300);
        copyButton = recoveryCopyButton(program.pid());
        return copyButton && copyButton == before;
    })) << "the recovery panel is shown";
    x11.click(*copyButton);
    const QRegularExpression expected(u"^这是本地替身服务的识别结果，录音\\d+\\.\\d秒。?$"_s);
    QString copied;
    EXPECT_TRUE(test::waitUntil([&] {
        copied = QGuiApplication::clipboard()->text();
        return expected.match(copied).hasMatch();
    })) << "clipboard: "
        << copied.toStdString() << "\n"
        << program.output().toStdString();

    const auto entry = waitForNewestHistoryEntry(copied);
    ASSERT_TRUE(entry) << "the dictation is in the history";
    const QList<VoiceAssetItem> assets = VoiceAssetStore::shared()->list(1, false);
    ASSERT_FALSE(assets.isEmpty());
    EXPECT_EQ(assets.first().assetStatus, VoiceAssetStatus::InsertFailed);
    EXPECT_EQ(target->state(u"line"_s).text, QString()) << "nothing was typed";
}

// The launch window comes while a dictation begins in another window (the user tapped the key
// while the window was being made, held here for seconds so that the tap always comes first): the
// window shows without taking the focus, and the text arrives in the window the user spoke into.
TEST_F(DictationProgramTest, TheLaunchWindowLeavesTheFocusToADictationBegunAsItCame)
{
    auto target = test::TextTargetWindow::start();
    ASSERT_TRUE(target && target->focusAndWait(u"line"_s));
    test::Program program({}, bundle->program(), {u"VELLIPER_TEST_LAUNCH_SHOW_HOLD_SECONDS=4"_s});
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    ASSERT_TRUE(program.waitForOutput(u"test: showing the launch window holds the GUI thread"_s))
        << program.output().toStdString();

    dictate(program, 1.0);
    EXPECT_FALSE(waitForRecognisedText(program, *target).isEmpty());
    EXPECT_TRUE(program.output().contains(
        u"main window shown without the focus: a dictation is under way"_s))
        << program.output().toStdString();
    EXPECT_FALSE(mainWindows(program).isEmpty()) << "the launch window is on the screen";
    EXPECT_EQ(activeWindowPid(), target->pid());
    EXPECT_EQ(x11.inputFocus(), target->windowId());
    EXPECT_TRUE(target->state(u"line"_s).active);
}

enum class FieldOfOurs {
    None, // the launch window as it comes, which the window manager gave the focus
    Search, // the dictionary page's search sheet, its field focused
};

struct OurWindowCase : test::NamedCase
{
    FieldOfOurs field;
};

class DictationIntoOurWindow : public DictationProgramTest,
                               public ::testing::WithParamInterface<OurWindowCase>
{
protected:
    // The text of the focused field of the main window, as the accessibility bus reads it.
    static std::optional<QString> focusedFieldText(qint64 pid)
    {
        const auto window = test::accessibleWindow(pid, kMainWindow);
        const test::AccessibleNode* field = !window
            ? nullptr
            : window->find([](const auto& n) { return n.focused && n.editable && n.text; });
        return field ? field->text : std::nullopt;
    }
};

// The user dictates with a window of the program's own in front: keys go only into a text field
// of it; without one nothing is typed, and the text is offered for copying, never said to be
// inserted.
TEST_P(DictationIntoOurWindow, TypesOnlyIntoATextFieldOfIt)
{
    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000))
        << "no launch window";
    if (GetParam().field == FieldOfOurs::Search) {
        ASSERT_TRUE(clickInMainWindow(program.pid(), u"词典"_s));
        ASSERT_TRUE(clickInMainWindow(program.pid(), u"搜索词条"_s));
        ASSERT_TRUE(test::waitUntil([&] { return focusedFieldText(program.pid()).has_value(); }))
            << "no field focused";
    }

    dictate(program, 1.0);
    if (GetParam().field == FieldOfOurs::Search) {
        EXPECT_FALSE(waitForRecognisedText(program, [&] {
                         return focusedFieldText(program.pid()).value_or(QString());
                     }).isEmpty());
        EXPECT_TRUE(program.waitForOutput(u"note=已插入输入框"_s))
            << program.output().toStdString();
        return;
    }
    ASSERT_TRUE(program.waitForOutput(u"[Processing] copy_recovery"_s, 30000))
        << program.output().toStdString();
    EXPECT_TRUE(
        program.output().contains(u"insert.keys withheld reason=own_window_without_field"_s))
        << program.output().toStdString();
    EXPECT_FALSE(program.output().contains(u"已插入输入框"_s)) << program.output().toStdString();
    EXPECT_EQ(activeWindowPid(), program.pid());
    // Not inserted, as the history says.
    EXPECT_TRUE(test::waitUntil([] {
        const QList<VoiceAssetItem> assets
            = VoiceAssetStore(VoiceAssetStore::defaultDirectory()).list(1, false);
        return !assets.isEmpty() && assets.first().assetStatus == VoiceAssetStatus::InsertFailed;
    })) << program.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, DictationIntoOurWindow,
                         ::testing::Values(OurWindowCase {{"NoField"}, FieldOfOurs::None},
                                           OurWindowCase {{"SearchField"}, FieldOfOurs::Search}),
                         test::CaseName());

enum class LostBus {
    Missing, // a stale address, a bus launcher that died
    Silent, // a bus that takes connections and never answers, as a frozen bus daemon does
};

struct LostBusCase : test::NamedCase
{
    LostBus bus;
    // libatspi's own warning, once: the silent bus is never handed to it.
    int libatspiWarnings;
};

class DictationWithoutTheBus : public DictationProgramTest,
                               public ::testing::WithParamInterface<LostBusCase>
{
};

// With accessibility switched on for the session but its bus lost, the program runs on without
// it: its window shows, a second launch brings it forward, the recognised text is typed by keys,
// and SIGTERM ends it as usual, with the dictation's statistics written.
TEST_P(DictationWithoutTheBus, TypesByKeysAndAnswersAsUsual)
{
    // Switched on as the program's own permission switches it.
    QDBusMessage enable = QDBusMessage::createMethodCall(
        u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    enable << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage enabled = QDBusConnection::sessionBus().call(enable);
    ASSERT_EQ(enabled.type(), QDBusMessage::ReplyMessage) << enabled.errorMessage().toStdString();
    const test::SilentBus silent;
    ASSERT_TRUE(silent.listening());
    const QString address = GetParam().bus == LostBus::Silent
        ? silent.address()
        : u"unix:path=%1/no-accessibility-bus"_s.arg(test::currentHome());
    const QStringList variables {u"AT_SPI_BUS_ADDRESS="_s + address};
    test::Program program({}, bundle->program(), variables);
    // The accessibility check has met the lost bus, after the launch's own start did.
    ASSERT_TRUE(program.waitForOutput(u"atspi.trust_changed trusted= false"_s))
        << program.output().toStdString();
    // With its launch window up.
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);

    dictate(program, 1.0);
    EXPECT_FALSE(waitForRecognisedText(program, *target).isEmpty());
    EXPECT_TRUE(program.waitForOutput(u"[Processing] insert.keys"_s))
        << program.output().toStdString();
    test::Program second({}, bundle->program(), variables);
    ASSERT_TRUE(second.waitForExit(30000)) << second.output().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << "the running one did not answer\n"
                                    << second.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 10000))
        << program.output().toStdString();
    // Said once, though every permission refresh tried the bus again.
    EXPECT_EQ(program.output().count(u"atspi.start_failed reason=no_bus"_s), 1)
        << program.output().toStdString();
    EXPECT_EQ(program.output().count(u"Couldn't connect to accessibility bus"_s),
              GetParam().libatspiWarnings)
        << program.output().toStdString();

    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit(20000)) << program.output().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"exited cleanly"_s)) << program.output().toStdString();
    UserDefaults::standard().synchronize();
    EXPECT_GT(UsageStatisticsKeys::totalDictationWords().value(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DictationWithoutTheBus,
                         ::testing::Values(LostBusCase {{"Missing"}, LostBus::Missing, 1},
                                           LostBusCase {{"Silent"}, LostBus::Silent, 0}),
                         test::CaseName());

// A word the user corrects after a dictation is offered in a toast; left to stand, it reaches the
// dictionary, the input method's snapshot and the trigger list while the main window is closed.
TEST_F(DictationProgramTest, AnAcceptedHotwordReachesTheDictionaryWithTheWindowClosed)
{
    // The service finds the pair of the correction below (only that pair is offered).
    service.setRoute(u"POST"_s, u"api/extract-hotwords"_s,
                     {200,
                      {{"Content-Type", "application/json"}},
                      R"({"hotwords":[{"pattern":"录音","replacement":"录影"}]})"});
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    // The field is watched through the accessibility bus after the text is typed.
    ASSERT_TRUE(accessibilityNamesTheField(*target));
    // The main window goes; the program stays in the tray.
    for (quint64 window : mainWindows(program))
        x11.closeWindow(window);
    ASSERT_TRUE(program.waitForOutput(u"main window closed: its scene and pages released"_s))
        << program.output().toStdString();
    ASSERT_TRUE(target->focusAndWait(u"line"_s));

    dictate(program, 1.5);
    const QString typed = waitForRecognisedText(program, *target);
    ASSERT_FALSE(typed.isEmpty());
    // Once the program watches the field (it has found the typed text there), the user corrects
    // the recognised word.
    ASSERT_TRUE(program.waitForOutput(u"[Hotword] observer.seed.anchored"_s))
        << program.output().toStdString();
    target->setText(u"line"_s, QString(typed).replace(u"录音"_s, u"录影"_s));

    // The observation ends after 12 s, the toast stands for 4 s; then the word is in the store.
    std::shared_ptr<DictionaryEntry> learned;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            ModelContext context(SharedDictionaryModel::makeContainer());
            for (const auto& entry : context.fetch<DictionaryEntry>())
                if (entry->phraseText == u"录影"_s)
                    learned = entry;
            return learned != nullptr;
        },
        60000))
        << program.output().toStdString();
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->entryType, DictionaryEntry::EntryType::CustomPhrase);
    EXPECT_EQ(learned->trigger, u"录音"_s);
    EXPECT_TRUE(learned->isAutoHotword);
    EXPECT_EQ(learned->source, u"local-rule"_s);
    // Right after the save the pair leaves the inbox for the trigger list.
    EXPECT_TRUE(test::waitUntil([] {
        const auto triggers = AutoHotwordTriggerStore::triggers();
        return std::any_of(triggers.begin(), triggers.end(), [](const auto& trigger) {
            return trigger.pattern == u"录音"_s && trigger.replacement == u"录影"_s;
        });
    })) << "the trigger list keeps the pair";
    EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty()) << "the inbox was emptied";
    // The input method reads the word from its snapshot.
    const auto snapshot = InputMethodDictionarySnapshotStore::snapshotPath(false);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(test::waitUntil([&] {
        QFile file(*snapshot);
        return file.open(QIODevice::ReadOnly)
            && QString::fromUtf8(file.readAll()).contains(u"录影"_s);
    })) << snapshot->toStdString();
    EXPECT_TRUE(mainWindows(program).isEmpty()) << "the main window stayed closed";
}

// The history entry of a dictation starts a sync pass: its voice asset reaches the service.
TEST_F(DictationProgramTest, ADictationSyncsItsVoiceAsset)
{
    test::Program program({}, bundle->program());
    auto target = readyWithTarget(program);
    ASSERT_NE(target, nullptr);
    dictate(program, 1.0);
    const QString typed = waitForRecognisedText(program, *target);
    ASSERT_FALSE(typed.isEmpty());
    const auto entry = waitForNewestHistoryEntry(typed);
    ASSERT_TRUE(entry) << "the dictation is in the history";

    const auto uploaded = [&] {
        for (const test::StandInRequest& request :
             service.requests(u"POST"_s, u"api/account/voice-assets"_s)) {
            if (QString::fromUtf8(request.body).contains(entry->id, Qt::CaseInsensitive))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(test::waitUntil(uploaded, 30000)) << program.output().toStdString();
}

} // namespace
} // namespace velliper

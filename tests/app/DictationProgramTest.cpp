// The real `velliper` program dictating as a user would: signed in against the stand-in service
// (its address in the program's Info.json), the dictation key tapped with XTest while a target
// window of ours has the focus, a tone played into the test session's microphone, the key tapped
// again; the stand-in's recognised text arrives in the target's field, cleaned up, or as it came
// when the clean-up fails, or is offered for copying when no window would get the keys; the
// history keeps the dictation. The tray menu's settings item shows the settings page; its quit
// item ends the program.
#include "ProgramTestSupport.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "records/MacTranscriptionHistoryStore.h"
#include "records/VoiceAssetStore.h"
#include "speech/RecognitionUploadBody.h"
#include "support/TextTargetWindow.h"
#include "textprocessing/AutoHotwordInbox.h"
#include "textprocessing/AutoHotwordTriggerStore.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

constexpr unsigned long kRightControl = 0xffe4; // XK_Control_R: the dictation key

// Plays a short WAV of a tone into the test session's sink, whose monitor is the default
// microphone, as a user's voice would arrive.
void playIntoMicrophone(double seconds)
{
    QByteArray pcm(qsizetype(seconds * 16000) * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        samples[i] = qint16(9000 * std::sin(2 * M_PI * 330 * double(i) / 16000));
    QTemporaryFile wav(QDir::tempPath() + u"/velliper-e2e-XXXXXX.wav"_s);
    ASSERT_TRUE(wav.open());
    wav.write(wrapPCMasWAV(pcm).value());
    wav.flush();
    // Cases of other programs share the one null sink: take turns.
    QLockFile sinkLock(QDir::tempPath() + u"/velliper-test-null-sink.lock"_s);
    sinkLock.setStaleLockTime(0);
    ASSERT_TRUE(sinkLock.tryLock(120000));
    QProcess player;
    player.start(u"paplay"_s, {wav.fileName()});
    ASSERT_TRUE(player.waitForFinished(int(seconds * 1000) + 20000)) << "paplay";
    EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
}

// The id of the menu item labelled `label` in a dbusmenu layout ((ia{sv}av)); -1 when absent.
int findMenuItem(const QDBusArgument& layout, const QString& label)
{
    int id = -1;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    int found = properties.value(u"label"_s).toString().remove(u'&') == label ? id : -1;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        if (found < 0)
            found = findMenuItem(child.variant().value<QDBusArgument>(), label);
    }
    layout.endArray();
    layout.endStructure();
    return found;
}

// Clicks the item labelled `label` of a tray item's menu, as the desktop's tray does.
bool clickTrayMenuItem(const QString& service, const QString& label)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage menuPath = QDBusMessage::createMethodCall(
        service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    menuPath << u"org.kde.StatusNotifierItem"_s << u"Menu"_s;
    const QDBusMessage pathReply = bus.call(menuPath);
    if (pathReply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "menu path:" << pathReply.errorMessage();
        return false;
    }
    const QString path = pathReply.arguments()
                             .value(0)
                             .value<QDBusVariant>()
                             .variant()
                             .value<QDBusObjectPath>()
                             .path();
    QDBusMessage getLayout = QDBusMessage::createMethodCall(
        service, path, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = bus.call(getLayout);
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
        qWarning() << "menu layout:" << layout.errorMessage();
        return false;
    }
    const int id = findMenuItem(layout.arguments().at(1).value<QDBusArgument>(), label);
    if (id < 0) {
        qWarning() << "no menu item" << label << "at" << path;
        return false;
    }
    // As a tray host does: the menu opens, the item is clicked, the menu closes.
    const auto event = [&](int item, const QString& kind) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, path, u"com.canonical.dbusmenu"_s, u"Event"_s);
        message << item << kind << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return bus.call(message);
    };
    event(0, u"opened"_s);
    const QDBusMessage clicked = event(id, u"clicked"_s);
    event(0, u"closed"_s);
    if (clicked.type() != QDBusMessage::ReplyMessage)
        qWarning() << "menu event:" << clicked.errorMessage();
    return clicked.type() == QDBusMessage::ReplyMessage;
}

// Clicks until `happened` holds, reading the menu afresh each time: the item refills its menu
// whenever a setting changes (a dictation writes some), and a click that crossed a refill named an
// item that was gone, as a tray host's can.
bool clickTrayMenuItemUntil(const QString& service, const QString& label,
                            const std::function<bool()>& happened)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!clickTrayMenuItem(service, label))
            return false;
        if (test::waitUntil(happened, 4000))
            return true;
    }
    return false;
}

class DictationProgramTest : public test::StandInProgramFixture
{
protected:
    // The program ready for the dictation key (hotkey and tray item up) and a target window of
    // ours with its line edit focused; null (with a failure) when either did not come.
    std::unique_ptr<test::TextTargetWindow> readyWithTarget(test::Program& program)
    {
        if (!program.waitForOutput(u"hotkey started"_s)) {
            ADD_FAILURE() << program.output().toStdString();
            return nullptr;
        }
        if (!test::waitUntil([&] { return hasTrayItem(program.pid()); }, 20000)) {
            ADD_FAILURE() << "no tray item";
            return nullptr;
        }
        // As a user would, the target is focused once the launch window is up (it comes after
        // the hotkey); the program never takes the focus back.
        if (!test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000)) {
            ADD_FAILURE() << "no launch window";
            return nullptr;
        }
        auto target = test::TextTargetWindow::start();
        if (!target || !target->focusAndWait(u"line"_s))
            return nullptr;
        return target;
    }

    // One dictation: the key tapped, `seconds` of tone once the panel says it listens (a
    // recording's audio has started), the key tapped again. `whileListening` is what the user
    // does meanwhile.
    void dictate(test::Program& program, double seconds,
                 const std::function<void()>& whileListening = {})
    {
        const qsizetype started = program.output().count(kRecordingStarted);
        x11.tap(kRightControl);
        ASSERT_TRUE(test::waitUntil(
            [&] { return program.output().count(kRecordingStarted) > started; }, 20000))
            << program.output().toStdString();
        playIntoMicrophone(seconds);
        if (whileListening)
            whileListening();
        x11.tap(kRightControl);
    }

    // Waits until the accessibility bus names the target's focused field, which the program
    // notes when a recording starts and reads afterwards; whether it did.
    static bool accessibilityNamesTheField(const test::TextTargetWindow& target)
    {
        AtspiAccessibilityBackend accessibility;
        return test::waitUntil(
            [&] {
                const auto element = accessibility.focusedElement();
                return element && accessibility.processId(*element) == target.pid();
            },
            15000);
    }

    // The program's main windows on screen (the capsule is not one).
    QList<quint64> mainWindows(const test::Program& program)
    {
        QList<quint64> windows;
        for (quint64 window : x11.viewableWindowsOf(program.pid()))
            if (x11.shapeOnScreen(window).height() > 200) // not the capsule
                windows.append(window);
        return windows;
    }

    // The stand-in's recognised text once it has arrived in the target's field; empty (with a
    // failure) when it did not.
    QString waitForRecognisedText(test::Program& program, test::TextTargetWindow& target)
    {
        const QRegularExpression expected(u"^这是本地替身服务的识别结果，录音\\d+\\.\\d秒。?$"_s);
        QString typed;
        if (test::waitUntil(
                [&] {
                    typed = target.state(u"line"_s).text;
                    return expected.match(typed).hasMatch();
                },
                30000))
            return typed;
        ADD_FAILURE() << "typed: " << typed.toStdString() << "\n" << program.output().toStdString();
        return {};
    }

    // The history as the program left it: its entry follows the typing, so wait for it.
    std::optional<MacTranscriptionHistoryItem> waitForNewestHistoryEntry(const QString& text)
    {
        std::optional<MacTranscriptionHistoryItem> newest;
        test::waitUntil(
            [&] {
                // A store of its own each time: the process-wide one keeps the index it read
                // before the program's write.
                MacTranscriptionHistoryStore history({.assets = std::make_shared<VoiceAssetStore>(
                                                          VoiceAssetStore::defaultMacDirectory())});
                newest = history.items().isEmpty() ? std::nullopt
                                                   : std::optional(history.items().first());
                return newest && newest->text == text;
            },
            10000);
        return newest;
    }

    // The copy button of the program's recovery panel, on the screen: the panel's card is the
    // window's shape, its buttons share the bottom row (copy on the left).
    std::optional<QPoint> recoveryCopyButton(qint64 pid)
    {
        for (quint64 window : x11.viewableWindowsOf(pid)) {
            const QRect card = x11.shapeOnScreen(window);
            if (card.height() > 60) // taller than the capsule
                return QPoint(card.left() + card.width() / 4, card.bottom() - 12 - 15);
        }
        return std::nullopt;
    }

    static constexpr QLatin1StringView kRecordingStarted {"[LaunchPerf] audioStart ms="};
};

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
        EXPECT_FALSE(entry->recoveryID) << "its recording was not kept";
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
    const QList<VoiceAssetItem> assets = VoiceAssetStore::macShared()->list(1, false);
    ASSERT_FALSE(assets.isEmpty());
    EXPECT_EQ(assets.first().assetStatus, VoiceAssetStatus::InsertFailed);
    EXPECT_EQ(target->state(u"line"_s).text, QString()) << "nothing was typed";
}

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

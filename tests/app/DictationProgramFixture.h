#pragma once

// The real `velliper` program dictating as a user would, for the end-to-end cases: signed in
// against the stand-in service (its address in the program's Info.json), the dictation key
// tapped with XTest while a target window of ours has the focus, a tone played into the test
// session's microphone, the key tapped again.
#include "ProgramAccessibility.h"
#include "ProgramTestSupport.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "records/TranscriptionHistoryStore.h"
#include "records/VoiceAssetStore.h"
#include "speech/RecognitionUploadBody.h"
#include "support/TestSoundServer.h"
#include "support/TextTargetWindow.h"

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

#include <functional>
#include <optional>

namespace velliper {
namespace test {

using namespace Qt::StringLiterals;

constexpr unsigned long kRightControl = 0xffe4; // XK_Control_R: the dictation key

// A WAV of `seconds` of a tone, for paplay; null (with a failure) when it cannot be written.
inline std::unique_ptr<QTemporaryFile> toneFile(double seconds)
{
    auto wav = std::make_unique<QTemporaryFile>(QDir::tempPath() + u"/velliper-e2e-XXXXXX.wav"_s);
    if (!wav->open()) {
        ADD_FAILURE() << "no temporary file";
        return nullptr;
    }
    wav->write(wrapPCMasWAV(toneSamples(seconds)).value());
    wav->flush();
    return wav;
}

// The test session's one null sink, whose monitor is the default microphone: cases of other
// programs take turns at it. Null (with a failure) when the turn did not come.
inline std::unique_ptr<QLockFile> takeTurnAtTheSink()
{
    auto lock = std::make_unique<QLockFile>(QDir::tempPath() + u"/velliper-test-null-sink.lock"_s);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(120000)) {
        ADD_FAILURE() << "the null sink stayed busy";
        return nullptr;
    }
    return lock;
}

// Plays a short WAV of a tone into the test session's sink, as a user's voice would arrive.
inline void playIntoMicrophone(double seconds)
{
    const auto wav = toneFile(seconds);
    const auto turn = takeTurnAtTheSink();
    ASSERT_TRUE(wav && turn);
    QProcess player;
    player.start(u"paplay"_s, {wav->fileName()});
    ASSERT_TRUE(player.waitForFinished(int(seconds * 1000) + 20000)) << "paplay";
    EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
}

// The id of the menu item labelled `label` in a dbusmenu layout ((ia{sv}av)); -1 when absent.
inline int findMenuItem(const QDBusArgument& layout, const QString& label)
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

// Whether a menu click waits for the program's answer; one that leaves on the click (its quit) may
// not answer before it is gone.
enum class TrayAnswer { Wait, Skip };

// An item of a tray item's menu, as its tray host finds it.
struct TrayMenuItem
{
    QString service;
    QString path; // the menu's
    int id = -1;
};

// The item labelled `label` of a tray item's menu; nothing when the menu or the item is not found.
inline std::optional<TrayMenuItem> findTrayMenuItem(const QString& service, const QString& label)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage menuPath = QDBusMessage::createMethodCall(
        service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    menuPath << u"org.kde.StatusNotifierItem"_s << u"Menu"_s;
    const QDBusMessage pathReply = bus.call(menuPath);
    if (pathReply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "menu path:" << pathReply.errorMessage();
        return std::nullopt;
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
        return std::nullopt;
    }
    const int id = findMenuItem(layout.arguments().at(1).value<QDBusArgument>(), label);
    if (id < 0) {
        qWarning() << "no menu item" << label << "at" << path;
        return std::nullopt;
    }
    return TrayMenuItem {service, path, id};
}

// Clicks `item` as the desktop's tray does: the menu opens, the item is clicked, the menu closes.
inline bool clickTrayMenuItem(const TrayMenuItem& item, TrayAnswer answer = TrayAnswer::Wait)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto event = [&](int id, const QString& kind) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            item.service, item.path, u"com.canonical.dbusmenu"_s, u"Event"_s);
        message << id << kind << QVariant::fromValue(QDBusVariant(0)) << 0u;
        if (answer == TrayAnswer::Skip)
            return bus.send(message);
        const QDBusMessage reply = bus.call(message);
        if (id == item.id && reply.type() != QDBusMessage::ReplyMessage)
            qWarning() << "menu event:" << reply.errorMessage();
        return reply.type() == QDBusMessage::ReplyMessage;
    };
    event(0, u"opened"_s);
    const bool clicked = event(item.id, u"clicked"_s);
    event(0, u"closed"_s);
    return clicked;
}

// Clicks the item labelled `label` of a tray item's menu, as the desktop's tray does.
inline bool clickTrayMenuItem(const QString& service, const QString& label,
                              TrayAnswer answer = TrayAnswer::Wait)
{
    const std::optional<TrayMenuItem> item = findTrayMenuItem(service, label);
    return item && clickTrayMenuItem(*item, answer);
}

// Clicks until `happened` holds, reading the menu afresh each time: the item refills its menu
// whenever a setting changes (a dictation writes some), and a click that crossed a refill named an
// item that was gone, as a tray host's can.
inline bool clickTrayMenuItemUntil(const QString& service, const QString& label,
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

    // Where dictate() plays its tone: the test's own sound server (into its default sink) when
    // set, else the test session's microphone.
    test::TestSoundServer* soundServer = nullptr;

    // One dictation: the key tapped, `speak` once the panel says it listens (a recording's audio
    // has started), the key tapped again.
    void dictateWith(test::Program& program, const std::function<void()>& speak)
    {
        const qsizetype started = program.output().count(kRecordingStarted);
        x11.tap(kRightControl);
        ASSERT_TRUE(test::waitUntil(
            [&] { return program.output().count(kRecordingStarted) > started; }, 20000))
            << program.output().toStdString();
        speak();
        x11.tap(kRightControl);
    }

    // One dictation of `seconds` of tone. `whileListening` is what the user does meanwhile,
    // after the tone.
    void dictate(test::Program& program, double seconds,
                 const std::function<void()>& whileListening = {})
    {
        dictateWith(program, [&] {
            if (soundServer) {
                const auto player = soundServer->playTone(seconds);
                ASSERT_TRUE(player->waitForFinished(int(seconds * 1000) + 20000)) << "pacat";
                EXPECT_EQ(player->exitCode(), 0) << player->readAllStandardError().toStdString();
            } else {
                playIntoMicrophone(seconds);
            }
            if (whileListening)
                whileListening();
        });
    }

    // The history as the program left it: its entry follows the typing, so wait for it.
    std::optional<TranscriptionHistoryItem> waitForNewestHistoryEntry(const QString& text)
    {
        std::optional<TranscriptionHistoryItem> newest;
        test::waitUntil(
            [&] {
                // A store of its own each time: the process-wide one keeps the index it read
                // before the program's write.
                TranscriptionHistoryStore history({.assets = std::make_shared<VoiceAssetStore>(
                                                       VoiceAssetStore::defaultDirectory())});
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

    // Clicks the control of the main window once it shows and holds still, found through the
    // accessibility bus as a screen reader finds it.
    bool clickInMainWindow(qint64 pid, const QString& control)
    {
        test::ProgramAccessibility controls(pid);
        std::optional<QRect> at;
        const bool found = test::waitUntil(
            [&] {
                const auto before = controls.showingExtents(control);
                QTest::qWait(200);
                at = controls.showingExtents(control);
                return at && at == before;
            },
            20000);
        if (!found)
            return false;
        x11.click(at->center());
        return true;
    }

    static inline const QString kMainWindow = u"桥岚输入法"_s;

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
        return waitForRecognisedText(program, [&] { return target.state(u"line"_s).text; });
    }
    // The same, for the field that `read` reads.
    QString waitForRecognisedText(test::Program& program, const std::function<QString()>& read)
    {
        const QRegularExpression expected(u"^这是本地替身服务的识别结果，录音\\d+\\.\\d秒。?$"_s);
        QString typed;
        if (test::waitUntil(
                [&] {
                    typed = read();
                    return expected.match(typed).hasMatch();
                },
                30000))
            return typed;
        ADD_FAILURE() << "typed: " << typed.toStdString() << "\n" << program.output().toStdString();
        return {};
    }

    static constexpr QLatin1StringView kRecordingStarted {"[LaunchPerf] audioStart ms="};
};

} // namespace test
} // namespace velliper

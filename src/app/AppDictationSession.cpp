#include "app/AppDictationSession.h"

#include "app/PermissionsManager.h"
#include "app/TrayHost.h"
#include "dictation/DictationSessionController.h"
#include "dictation/HotkeyManager.h"
#include "dictation/StatusItem.h"
#include "dictation/StreamingVoicePipeline.h"
#include "dictation/TextInserter.h"
#include "dictation/panel/FloatingPanelController.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/ProgramLog.h"
#include "foundation/RunDetached.h"
#include "platform/AccessibilityBackend.h"
#include "platform/Fcitx5InputMethodSwitch.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11FloatingWindowHints.h"
#include "platform/x11/X11KeyboardHook.h"
#include "platform/x11/X11KeyboardTyper.h"
#include "platform/x11/X11WindowFocus.h"
#include "speech/AudioInput.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace std::chrono_literals;

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// How long the window of an automatically stopped recording may take to have the focus again.
constexpr auto kFocusRestoreWait = 1500ms;
constexpr auto kFocusPollInterval = 20ms;
// How long the accessibility layer may take after that to name an element of its process.
constexpr auto kAccessibleFocusWait = 1000ms;
// From the session's creation at launch to the panel's first frame, drawn out of sight.
constexpr auto kPanelFirstFrameDelay = 1000ms;
// How long a StatusNotifierItem watcher may take to say whether a host shows items.
constexpr auto kTrayHostAnswerWithin = 2000ms;

// The recording limit, shorter only where an end-to-end test asks for it through the
// environment: a test cannot wait the five minutes of the real limit.
double recordingLimitSeconds()
{
    bool valid = false;
    const double seconds
        = qEnvironmentVariable("VELLIPER_TEST_RECORDING_LIMIT_SECONDS").toDouble(&valid);
    if (!valid || seconds < 1 || seconds >= DictationSessionController::kMaxRecordingSeconds)
        return DictationSessionController::kMaxRecordingSeconds;
    qCWarning(lcApp()) << "recording limit shortened for a test seconds=" << seconds;
    return seconds;
}

// The stream's wait for its final text (25 s), shorter only where an end-to-end test asks for it
// through the environment: a test of what follows a stream that never answers cannot wait that
// long.
std::optional<std::chrono::milliseconds> streamFinalWait()
{
    bool valid = false;
    const int seconds = qEnvironmentVariable("VELLIPER_TEST_STREAM_FINAL_SECONDS").toInt(&valid);
    const std::chrono::milliseconds wait = std::chrono::seconds(valid ? seconds : 0);
    if (seconds < 1 || wait >= ASRStreamingTimeouts().final)
        return std::nullopt;
    qCWarning(lcApp()) << "stream final wait shortened for a test seconds=" << seconds;
    return wait;
}

} // namespace

AppDictationSession::AppDictationSession(Actions actions, QObject* parent)
    : QObject(parent)
    , m_actions(std::move(actions))
    , m_hotkey(std::make_unique<HotkeyManager>(std::make_shared<x11::X11KeyboardHook>()))
    , m_inserter(std::make_shared<TextInserter>(TextInserter::Dependencies {
          AccessibilityBackend::shared(), std::make_shared<x11::X11KeyboardTyper>(),
          std::make_shared<Fcitx5InputMethodSwitch>()}))
    , m_focus(std::make_shared<x11::X11WindowFocus>())
{
    FloatingPanelController::Configuration panel;
    panel.windowHints = std::make_shared<x11::X11FloatingWindowHints>();
    m_panel = std::make_unique<FloatingPanelController>(panel);
    // Ready for the first dictation, but after the tray item and the hotkey. Its first frame,
    // which may hold the GUI thread most of a second, comes once the launch's own work (the main
    // window's first frame among it) has had the GUI thread.
    QTimer::singleShot(0, m_panel.get(), [panel = m_panel.get(), focus = m_focus] {
        panel->prepare();
        focus->open();
    });
    QTimer::singleShot(kPanelFirstFrameDelay, m_panel.get(),
                       [panel = m_panel.get()] { panel->drawFirstFrameUnseen(); });

    DictationSessionController::Dependencies dependencies;
    dependencies.hotkeyManager = m_hotkey.get();
    dependencies.panel = m_panel.get();
    dependencies.insertText = [this](QString text, std::stop_token stop) {
        const TextInsertionRoute route = std::exchange(m_nextInsertionByKeys, false)
            ? TextInsertionRoute::KeysOnly
            : TextInsertionRoute::Any;
        return m_inserter->insertViaUnicodeEvents(std::move(text), std::move(stop), route);
    };
    dependencies.refreshPermissions = m_actions.refreshPermissions;
    // What the main window's permission card points to, in one line.
    dependencies.microphoneMissingText = [] {
        return microphoneMissingText(PermissionsManager::shared()->soundSettingsPackageToInstall());
    };
    dependencies.noteFocusAtRecordingStart = [this] {
        // At the key press, on the GUI thread: asked, not waited for.
        m_focus->requestFocusedWindow();
        m_nextInsertionByKeys = false;
    };
    dependencies.restoreFocusBeforeTyping = [this] { return restoreFocusAtRecordingStart(); };
    dependencies.recordingLimitSeconds = recordingLimitSeconds();
    if (const auto finalWait = streamFinalWait()) {
        dependencies.makePipeline = [finalWait] {
            StreamingVoicePipeline::Configuration configuration;
            configuration.streamingTimeouts.final = *finalWait;
            return std::make_shared<StreamingVoicePipeline>(configuration);
        };
    }
    m_controller = std::make_unique<DictationSessionController>(std::move(dependencies));
}

AppDictationSession::~AppDictationSession()
{
    m_hotkey->stop();
    m_statusItem.reset();
    m_controller.reset(); // before the monitor and the panel it was given
}

// The send dialog is ours and had the focus; the text belongs to the recording's window, and
// keys typed before it has the focus again would reach whichever window has it.
QCoro::Task<bool> AppDictationSession::restoreFocusAtRecordingStart()
{
    QPointer self(this);
    const std::optional<quint64> window = m_focus->requestedFocusedWindow();
    if (!window) {
        qCInfo(lcProcessing()) << "[Processing] focus.restore no window was focused at the start";
        co_return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kFocusRestoreWait;
    auto lastRequest = std::chrono::steady_clock::time_point();
    while (!m_focus->hasFocus(*window)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            qCInfo(lcProcessing()) << "[Processing] focus.restore timed_out";
            co_return false;
        }
        // Asked again now and then: a manager busy with the closing dialog may drop one request.
        if (now - lastRequest >= 500ms) {
            m_focus->activate(*window);
            lastRequest = now;
        }
        co_await QCoro::sleepFor(kFocusPollInterval);
        if (!self)
            co_return false;
    }
    // The accessibility layer hears of the new focus from the applications, later than the X
    // server does: an element it still calls focused in another process would take the text.
    const std::optional<qint64> owner = m_focus->processId(*window);
    if (!owner) {
        // Nothing to tell the two apart by: the keys follow the X focus, which is right.
        m_nextInsertionByKeys = true;
        co_return true;
    }
    const std::shared_ptr<AccessibilityBackend> accessibility = AccessibilityBackend::shared();
    const auto accessibleDeadline = std::chrono::steady_clock::now() + kAccessibleFocusWait;
    const auto focusedProcess = [accessibility]() -> std::optional<qint64> {
        if (!accessibility->mayBeTrusted())
            return std::nullopt;
        const std::optional<AccessibleElement> element = accessibility->focusedElement();
        if (!element)
            return std::nullopt;
        // An element whose process is unknown counts as elsewhere, as the stale one would.
        return accessibility->processId(*element).value_or(-1);
    };
    for (;;) {
        const std::optional<qint64> focused
            = co_await onAccessibilityThread(accessibility, focusedProcess);
        if (!self)
            co_return false;
        if (!focused || *focused == *owner)
            co_return true;
        if (std::chrono::steady_clock::now() >= accessibleDeadline) {
            // The window has the X focus, so keys reach it. (A sandboxed application states a
            // process number of its own namespace, which never matches.)
            qCInfo(lcProcessing())
                << "[Processing] focus.restore accessibility_elsewhere pid=" << *focused
                << "window_pid=" << *owner << "route=keys";
            m_nextInsertionByKeys = true;
            co_return true;
        }
        co_await QCoro::sleepFor(kFocusPollInterval);
        if (!self)
            co_return false;
    }
}

void AppDictationSession::showStatusItem()
{
    if (m_statusItem)
        return;
    StatusItem::Actions trayActions;
    trayActions.openSettings = m_actions.openSettings;
    trayActions.quit = m_actions.quit;
    m_statusItem = std::make_unique<StatusItem>(*m_controller, trayActions);
    runDetached(announceStatusItem(), lcApp(), u"tray.host"_s);
}

QCoro::Task<void> AppDictationSession::announceStatusItem()
{
    QPointer<AppDictationSession> self(this);
    // Off the GUI thread: a watcher that hangs answers a blocking call only at its time-out.
    const QString display = x11::applicationDisplayName();
    const auto ask = [display] {
        return trayHostAnswers(QDBusConnection::sessionBus(), display, kTrayHostAnswerWithin);
    };
    const bool shown = co_await background(ask);
    if (!self)
        co_return;
    if (shown) {
        logMilestone(lcApp(), u"tray item shown"_s);
    } else {
        qCWarning(lcApp()).noquote()
            << "no tray host answered, so the tray item is not shown: closing the window leaves "
               "the program reachable only by launching it again";
    }
}

bool AppDictationSession::startHotkey()
{
    return m_hotkey->start();
}

void AppDictationSession::stopHotkey()
{
    m_hotkey->stop();
}

bool AppDictationSession::isHotkeyRunning() const
{
    return m_hotkey->isRunning();
}

bool AppDictationSession::isDictationUnderWay() const
{
    return m_controller->isDictationUnderWay();
}

void AppDictationSession::shutdownForTermination()
{
    m_hotkey->stop();
    m_controller->shutdownForTermination();
    if (QSystemTrayIcon* tray = m_statusItem ? m_statusItem->trayIcon() : nullptr)
        tray->hide();
}

} // namespace velliper

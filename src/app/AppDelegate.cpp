/*
 * Picks one of two launches from the arguments: a one-shot installation that ends in quit(), or
 * the normal start of window, session and hotkey. In the normal one, changes of the X11 input and
 * of the sign-in arrive through separate handlers, which drop repeats and lead into
 * runHotkeyStartRule(), where both conditions are checked together. A failed start passes to a
 * repeating timer; losing either condition stops the timer and the hotkey. Once m_terminated is
 * set, both handlers return without acting.
 */
#include "app/AppDelegate.h"

#include "account/AccountSessionKeys.h"
#include "app/PermissionsManager.h"
#include "foundation/Background.h"
#include "foundation/EscapedErrors.h"
#include "foundation/Logging.h"
#include "foundation/ProgramLog.h"
#include "foundation/RunDetached.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString ownMessage(std::exception_ptr failure)
{
    return visitException(failure, [](const std::exception& error) {
        const auto* own = dynamic_cast<const Error*>(&error);
        return own ? own->message() : QString::fromUtf8(error.what());
    });
}

// The parameters are taken by value so that they live in the coroutine's frame:
// handleInputMethodCommandIfNeeded() returns while the installation still runs, and references to
// its locals would dangle.
QCoro::Task<> installInputMethodFlow(QPointer<AppDelegate> delegate, std::function<void()> install,
                                     std::function<QString(std::exception_ptr)> describe,
                                     std::function<void()> onInstalled,
                                     std::function<void(int status)> finish)
{
    std::exception_ptr failure;
    try {
        co_await background(install);
    } catch (...) {
        failure = std::current_exception();
    }
    // The delegate may have been destroyed while the installation ran; then nothing is reported
    // and no exit is asked for.
    if (!delegate)
        co_return;
    if (!failure) {
        logReply(lcApp(), QtInfoMsg,
                 u"桥岚输入法输入源已安装，请在 Fcitx 5 的输入法设置中添加并选择"_s);
        if (onInstalled)
            onInstalled();
        finish(0);
        co_return;
    }
    // The error's domain and code are for the log file; the terminal gets words, in one line.
    qCInfo(lcApp()).noquote() << u"inputmethod.command failed "_s
            + describeDiagnosticError(failure);
    // The configured wording comes first, then the exception's own message; an empty result of
    // either is replaced below, so the line never ends at the colon.
    QString description = describe ? describe(failure) : ownMessage(failure);
    if (description.isEmpty())
        description = u"未知错误，详见日志"_s;
    logReply(lcApp(), QtWarningMsg, u"桥岚输入法输入源安装失败: "_s + description);
    finish(1);
}

} // namespace

// m_permissions reads the member, since the parameter has been moved from by then; this relies on
// m_configuration being declared before m_permissions.
AppDelegate::AppDelegate(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_permissions(m_configuration.permissions ? m_configuration.permissions
                                                : PermissionsManager::shared())
{ }

AppDelegate::~AppDelegate()
{
    applicationWillTerminate();
}

bool AppDelegate::isInputMethodCommand(const QStringList& arguments)
{
    return arguments.contains(QString::fromUtf16(kInputMethodArgument), Qt::CaseSensitive);
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (handleInputMethodCommandIfNeeded())
        return;

    if (m_configuration.warmUp) {
        // The task holds its own copy of the hook, because it can outlive the delegate on the pool
        // thread.
        const std::function<void()> warmUp = m_configuration.warmUp;
        backgroundThreadPool().start([warmUp] {
            try {
                warmUp();
            } catch (...) {
                reportEscapedError(lcApp(), u"launch.warmup"_s, std::current_exception());
            }
        });
    }

    ensureMainWindowVisibleAfterLaunch();

    if (m_configuration.makeDictationSession)
        m_session = m_configuration.makeDictationSession();

    // The subscription's first value arrives on a later turn, then every change. The hotkey
    // follows the X11 input it needs, not the accessibility bus: a bus that answers late or is
    // switched off leaves it running.
    connect(
        m_permissions, &PermissionsManager::hotkeyInputGrantedChanged, this,
        [this](bool granted) { onHotkeyInputChanged(granted, u"input_changed"_s); },
        Qt::QueuedConnection);
    QTimer::singleShot(0, this, [this] {
        onHotkeyInputChanged(m_permissions->hotkeyInputGranted(), u"launch"_s);
    });

    // The baseline onSignInChanged() compares with; taken before observing, so a notification
    // without a real change is dropped.
    m_lastSignedIn = signedIn();
    const auto onChange = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->onSignInChanged();
    };
    if (m_configuration.observeSignIn) {
        m_signInObservation = m_configuration.observeSignIn(onChange);
    } else {
        m_signInObservation = std::shared_ptr<KeyObservation>(
            AccountSessionKeys::currentUserID.observe([onChange](const auto&) { onChange(); }));
    }

    // Without waiting for the microphone, which the sound server may not have answered yet (a tap
    // without one says so), nor for the main window, which holds this thread a while: the key
    // works by the time the tray item shows.
    if (m_permissions->hotkeyInputGranted() && signedIn())
        runHotkeyStartRule(u"launch"_s);
    if (m_session)
        m_session->showStatusItem();
}

bool AppDelegate::handleInputMethodCommandIfNeeded()
{
    if (!isInputMethodCommand(m_configuration.arguments))
        return false;
    m_commandMode = true;
    if (m_configuration.closeAllWindows)
        m_configuration.closeAllWindows();

    const QPointer<AppDelegate> self(this);
    const std::function<void()> install
        = m_configuration.installInputMethod ? m_configuration.installInputMethod : [] {};
    // Quits on a later turn of the event loop. With the delegate as the timer's context, the call
    // is dropped if the delegate goes first, so the inner lambda needs no check.
    const std::function<void(int)> finish = [self](int status) {
        if (self)
            QTimer::singleShot(0, self, [self, status] { self->quit(status); });
    };
    runDetached(installInputMethodFlow(self, install, m_configuration.describeInstallFailure,
                                       m_configuration.openKeyboardSettings, finish),
                lcApp(), u"inputmethod.command"_s);
    QTimer::singleShot(m_configuration.commandModeWatchdog, this, [this] {
        logReply(lcApp(), QtWarningMsg, u"桥岚输入法输入源启用超时"_s);
        quit(1);
    });
    return true;
}

void AppDelegate::ensureMainWindowVisibleAfterLaunch()
{
    QTimer::singleShot(m_configuration.fallbackWindowDelay, this, [this] {
        // Without a visibility hook the window counts as missing and the fallback is shown.
        if (m_configuration.isMainWindowVisible && m_configuration.isMainWindowVisible())
            return;
        qCInfo(lcApp()) << "no main window on screen after launch: showing the fallback window";
        if (m_configuration.showFallbackMainWindow)
            m_configuration.showFallbackMainWindow();
    });
}

void AppDelegate::onHotkeyInputChanged(bool granted, const QString& reason)
{
    // m_lastHotkeyInput starts empty, and an empty optional differs from both true and false, so
    // the first value passes even when it is false; after that only changes do.
    if (m_terminated || m_lastHotkeyInput == granted)
        return;
    m_lastHotkeyInput = granted;
    if (granted) {
        if (signedIn())
            runHotkeyStartRule(reason);
        return;
    }
    stopHotkeyStartRetry();
    if (m_session)
        m_session->stopHotkey();
}

void AppDelegate::onSignInChanged()
{
    const bool now = signedIn();
    // Only the yes or no is compared: a switch from one user to another without a gap is true to
    // true and leaves the hotkey as it is.
    if (m_terminated || m_lastSignedIn == now)
        return;
    m_lastSignedIn = now;
    logMilestone(lcApp(), u"sign-in changed signedIn=%1"_s.arg(now ? u"true"_s : u"false"_s));
    if (now) {
        runHotkeyStartRule(u"signed_in"_s);
        return;
    }
    stopHotkeyStartRetry();
    if (m_session)
        m_session->stopHotkey();
}

void AppDelegate::runHotkeyStartRule(const QString& reason)
{
    if (!m_permissions->hotkeyInputGranted() || !signedIn() || !m_session)
        return;
    // The launch asks twice (at once, and with the input's first value): said when it starts.
    const bool wasRunning = m_session->isHotkeyRunning();
    if (m_session->startHotkey()) {
        if (!wasRunning)
            logMilestone(lcApp(), u"hotkey started reason=%1"_s.arg(reason));
        stopHotkeyStartRetry();
    } else {
        scheduleHotkeyStartRetry(reason);
    }
}

void AppDelegate::scheduleHotkeyStartRetry(const QString& reason)
{
    if (m_retryTimer)
        return; // a running retry is never restarted
    qCInfo(lcApp()).noquote() << u"hotkey start failed reason=%1; retrying"_s.arg(reason);
    m_retryCount = 0;
    m_retryTimer = new QTimer(this);
    m_retryTimer->setInterval(m_configuration.hotkeyRetryInterval);
    connect(m_retryTimer, &QTimer::timeout, this, &AppDelegate::onHotkeyRetryTick);
    m_retryTimer->start();
}

void AppDelegate::onHotkeyRetryTick()
{
    ++m_retryCount;
    // With the defaults, ticks 1 to 20 each count as an attempt, even when a condition is missing,
    // and tick 21, about 12.6 s after the failed start, gives up. A later change of input or
    // sign-in can begin a new series from zero.
    if (m_retryCount > m_configuration.hotkeyRetryLimit) {
        qCWarning(lcApp()) << "hotkey start retry gave up: the dictation key stays off";
        stopHotkeyStartRetry();
        return;
    }
    if (m_permissions->hotkeyInputGranted() && signedIn() && m_session
        && m_session->startHotkey()) {
        // Logged before the stop, which sets m_retryCount back to 0.
        logMilestone(lcApp(), u"hotkey started on retry %1"_s.arg(m_retryCount));
        stopHotkeyStartRetry();
    }
}

void AppDelegate::stopHotkeyStartRetry()
{
    if (QTimer* timer = m_retryTimer.data()) {
        timer->stop();
        // Deferred, because onHotkeyRetryTick() gets here from this timer's own timeout signal,
        // and the sender must outlive its emission.
        timer->deleteLater();
    }
    // Cleared at once: the timer object lives until the event loop deletes it, and
    // scheduleHotkeyStartRetry() would take it for a running retry.
    m_retryTimer = nullptr;
    m_retryCount = 0;
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    // Set before anything is torn down, so a change delivered during the shutdown cannot start the
    // hotkey again.
    m_terminated = true;
    stopHotkeyStartRetry();
    m_signInObservation.reset();
    // A setting changed just before quitting is still waiting for its coalesced save. Written
    // before the hotkey's X11 thread stops: when the X server went meanwhile, that thread ends the
    // program.
    UserDefaults::synchronizeAll();
    if (m_session) {
        m_session->stopHotkey();
        m_session->shutdownForTermination();
    }
}

bool AppDelegate::signedIn() const
{
    if (m_configuration.isSignedIn)
        return m_configuration.isSignedIn();
    return AccountSessionKeys::currentUserID.value().has_value();
}

void AppDelegate::quit(int status)
{
    // The first request decides the exit status: the flow's result and the watchdog can both
    // arrive, and the later one is ignored.
    if (m_quitRequested)
        return;
    m_quitRequested = true;
    // The default is posted, since QCoreApplication::exit() has no effect before the event loop
    // runs.
    if (m_configuration.quit)
        m_configuration.quit(status);
    else
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
            Qt::QueuedConnection);
}

} // namespace velliper

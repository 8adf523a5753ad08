// The application's entry: one instance per user session, the launch sequence with the tray,
// the launch chores and the main window.
#include "app/AccessibleApplication.h"
#include "app/AppDelegate.h"
#include "app/AppDictationSession.h"
#include "app/AppServices.h"
#include "app/CommandLine.h"
#include "app/MainWindowController.h"
#include "app/PermissionsManager.h"
#include "app/SceneGraphChoice.h"
#include "app/ShellAdapters.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/UpdateFlow.h"
#include "core/NetworkFallbackClient.h"
#include "core/UsageTelemetry.h"
#include "design/AppBrandFont.h"
#include "design/QuickItemAccessibility.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/ProgramLog.h"
#include "inputmethod/InputMethodInstaller.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "platform/atspi/AccessibilityBusCheck.h"
#include "platform/x11/X11AccessibilityBus.h"
#include "platform/x11/X11Display.h"
#include "records/DiagnosticReportSender.h"
#include "speech/AudioRelease.h"
#include "textprocessing/AutoHotwordSyncContainer.h"

#include <QApplication>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
std::atomic<bool> eventLoopRunning {false};

// The way out's saves wait up to kExitLockWait for another process holding the settings file;
// a thread that met the X server's end leaves as much again for the rest of the way out.
static_assert(velliper::x11::kLeavingGrace >= 2 * velliper::UserDefaults::kExitLockWait);

// Where the X server's end must end the program without its exit handlers (Qt met it, or the way
// out under way did not end the program): the settings are written before the process ends there.
// No stdio flush: nothing of ours is buffered there (the log writes unbuffered), and it would wait
// for a stream's lock that a thread stuck writing to a paused terminal holds.
void lastChance()
{
    velliper::UserDefaults::synchronizeAll();
    std::_Exit(1);
}
} // namespace

int main(int argc, char** argv)
{
    using namespace velliper;
    // Fixed thresholds: glibc's dynamic ones rise after a large block is freed, and then the
    // pool threads' arenas keep megabytes of freed memory that malloc_trim does not reach.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);

    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine command = parseCommandLine(rawArguments);
    if (command.action != CommandLine::Action::Run) {
        // No display is needed to answer these: no desktop application object.
        QCoreApplication core(argc, argv);
        const QString help = commandLineHelp(ProgramLog::defaultFilePath());
        if (command.action == CommandLine::Action::UsageError) {
            std::fputs((unknownArgumentLine(command.unknownArgument) + help).toUtf8().constData(),
                       stderr);
            return 2;
        }
        const QString text
            = command.action == CommandLine::Action::Help ? help : commandLineVersion();
        std::fputs(text.toUtf8().constData(), stdout);
        return 0;
    }
    // Before the first connection to the X server: one that breaks must not end the process.
    x11::letBrokenPipesFail();
    // Qt's own answer to a missing display is an abort with advice meant for another platform.
    const QString platform
        = command.platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : command.platform;
    if (usesX11Platform(platform) && !x11::canOpenDisplay(command.display)) {
        const QString display
            = command.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : command.display;
        std::fputs(noX11SessionLine(display).toUtf8().constData(), stderr);
        return 1;
    }
    // For the process's life, past static destruction: threads may still log on the way out.
    // The input method's command answers in one line on the terminal: its outcome.
    const auto* log
        = new ProgramLog({.filePath = ProgramLog::defaultFilePath(),
                          .verbose = command.verbose,
                          .replyOnly = AppDelegate::isInputMethodCommand(rawArguments)});

    // Qt's accessibility bridge connects to the accessibility bus on the GUI thread, and libatspi
    // on ours, both without a time-out: a bus that never answers is found out first, before any
    // other thread runs (it may change the environment). The root window is read again when the
    // AT-SPI connection asks for a bus that was silent.
    std::function<QByteArray()> x11BusAddress;
    if (usesX11Platform(platform))
        x11BusAddress
            = [display = command.display] { return x11::accessibilityBusAddress(display); };
    AccessibilityBusCheck::atLaunch(std::move(x11BusAddress));
    installAccessibleApplication();
    installQuickItemAccessibility();
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"桥岚输入法"_s);
    QApplication::setApplicationDisplayName(u"桥岚输入法"_s);
    QApplication::setDesktopFileName(u"velliper"_s);
    QApplication::setQuitOnLastWindowClosed(false);
    if (QGuiApplication::platformName() == u"xcb")
        x11::leaveOnceOnLostConnections(&lastChance);

    const QStringList arguments = QCoreApplication::arguments();
    const bool commandMode = AppDelegate::isInputMethodCommand(arguments);
    logMilestone(lcApp(),
                 u"桥岚输入法 %1 started pid=%2; full log: %3%4"_s.arg(
                     Bundle::shortVersionString(),
                     QString::number(QCoreApplication::applicationPid()),
                     log->filePath().isEmpty() ? u"(none)"_s : log->filePath(),
                     command.verbose ? QString() : u" (--verbose shows it here)"_s));

    std::unique_ptr<MainWindowController> mainWindowOwner;
    SingleInstance instance([&mainWindowOwner] {
        if (mainWindowOwner)
            mainWindowOwner->show();
    });
    if (!commandMode && !instance.claim()) {
        const bool handedOver = SingleInstance::activateRunningInstance();
        logMilestone(
            lcApp(),
            u"already running; handed over: %1"_s.arg(handedOver ? u"true"_s : u"false"_s));
        return handedOver ? 0 : 1;
    }
    if (QGuiApplication::platformName() == u"xcb")
        chooseSceneGraphForDisplay(command.display);

    AppServices::install();
    AppBrandFont::registerBundledFonts();
    BrandFont::registerBundledFonts();

    UpdateFlow updates({.client = {.signingPublicKey = ReleaseUpdateClient::bundledPublicKey()}});
    ShellServices shellServices = defaultShellServices();
    shellServices.permissions
        = std::make_shared<PermissionsShellAdapter>(PermissionsManager::shared());
    shellServices.updates = std::make_shared<UpdateFlowShellAdapter>(&updates);
    // On the pool, like the launch's: rewriting ten thousand entries took the window a fifth of a
    // second every time it appeared.
    shellServices.rewriteDictionarySnapshot = &AppServices::rewriteDictionarySnapshot;
    shellServices.rewriteMemorySnapshot = &AppServices::rewriteMemorySnapshot;
    shellServices.sendDiagnosticReport = [] {
        return DiagnosticReportSender::sendDiagnosticReport(
            std::make_shared<const DiagnosticReportSender>());
    };
    // The dictionary page's rewrite after a word is saved, too.
    shellServices.dictionary.rewriteSnapshot = &AppServices::rewriteDictionarySnapshot;
    mainWindowOwner = std::make_unique<MainWindowController>(shellServices);
    MainWindowController& mainWindow = *mainWindowOwner;

    AppDelegate::Configuration configuration;
    configuration.arguments = arguments;
    configuration.makeDictationSession = [&mainWindow] {
        AppDictationSession::Actions actions;
        actions.openSettings = [&mainWindow] { mainWindow.showSettings(); };
        actions.quit = [] { QCoreApplication::quit(); };
        actions.refreshPermissions = [] { PermissionsManager::shared()->refresh(true); };
        return std::make_unique<AppDictationSession>(std::move(actions));
    };
    configuration.warmUp = &AppServices::warmUp;
    configuration.installInputMethod = &InputMethodInstaller::installForCurrentUser;
    configuration.describeInstallFailure = &InputMethodInstaller::installFailureDescription;
    configuration.openKeyboardSettings = &AppServices::openKeyboardSettings;
    configuration.closeAllWindows = [&mainWindow] {
        mainWindow.close();
        for (QWindow* window : QGuiApplication::topLevelWindows())
            window->close();
    };
    // A window the user closed before the check was on screen: it must not come back.
    configuration.isMainWindowVisible
        = [&mainWindow] { return mainWindow.isVisible() || mainWindow.wasClosed(); };
    configuration.showFallbackMainWindow = [&mainWindow] { mainWindow.showFallback(); };
    std::optional<AppDelegate> delegateOwner;
    AppDelegate& delegate = delegateOwner.emplace(configuration);
    // The window, and this question with it, goes before the delegate.
    mainWindow.setDictationUnderWay([&delegate] {
        const DictationSession* session = delegate.dictationSession();
        return session && session->isDictationUnderWay();
    });

    // A GUI thread held past the signal (a first frame that takes seconds) cannot begin the way
    // out: unless another one is under way, the settings are written from the watchdog's thread,
    // before its line. Neither waits for what the GUI thread may hold (the log's terminal never
    // keeps a writer waiting); the settings' lock elsewhere is waited for a bounded time.
    TerminationSignals signals_([](int signalNumber) {
        if (!x11::tryMarkLeaving())
            return;
        UserDefaults::synchronizeAll();
        logMilestone(lcApp(),
                     u"signal %1 not taken in time by the main thread: leaving without it"_s.arg(
                         signalNumber));
        std::_Exit(1);
    });
    // Each way out claims the leaving first, before anything else (a line logged included): an X
    // server that goes meanwhile must not start a second exit beside it, and a quit that comes once
    // the X server's end is leaving waits for it.
    QObject::connect(&signals_, &TerminationSignals::received, &app, [](int signalNumber) {
        x11::markLeaving();
        logMilestone(lcApp(), u"signal %1 received: quitting"_s.arg(signalNumber));
        QCoreApplication::quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
        x11::markLeaving();
        delegate.applicationWillTerminate();
    });

    delegate.applicationDidFinishLaunching();
    // The tray item and the hotkey rely on neither the chores nor the window, which were most of
    // the launch's work: they come first.
    AppServices::runLaunchChores();
    // For the program's life, not the main window's: a word accepted while no window is open
    // reaches the dictionary at once. Made before the window, so that on an activation the route
    // probe is asked for before the window's own refresh sends its requests.
    AutoHotwordSyncContainer autoHotwords(
        {.store = SharedDictionaryModel::container(), .refreshRoute = {}});
    if (!commandMode)
        mainWindow.showAtLaunch();
    // A way out that skips the rest of main (exit() when the X server goes at the end of the
    // desktop session) still saves what was written to the settings. Registered this late, it
    // runs before the handlers registered so far.
    eventLoopRunning = true;
    std::atexit([] {
        x11::markLeaving();
        if (eventLoopRunning)
            UserDefaults::synchronizeAll();
    });
    const int status = QApplication::exec();
    eventLoopRunning = false;
    mainWindowOwner.reset();
    // Background work, telemetry uploads and route probes run on other threads over process-wide
    // objects that static destruction takes away: let them end (each is bounded by its time-out),
    // and when some of them do not, leave without destroying what they still use. The same holds
    // for the dictation session's capture, which it releases on threads of its own when it goes
    // (bounded by the sound server).
    bool idle = backgroundThreadPool().waitForDone(5000)
        && UsageTelemetry::shared().waitForBackgroundWork(Seconds(5))
        && NetworkFallbackClient::shared()->waitForBackgroundWork(Seconds(5));
    if (idle) {
        delegateOwner.reset();
        idle = waitForAudioReleases(Seconds(5));
    }
    // Also what the work let end above wrote, and before _Exit, which skips every clean-up.
    UserDefaults::synchronizeAll();
    logMilestone(lcApp(),
                 idle ? u"exited cleanly"_s : u"exited cleanly (background work still running)"_s);
    if (!idle) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

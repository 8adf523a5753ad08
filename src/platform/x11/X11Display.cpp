#include "platform/x11/X11Display.h"

#include "foundation/Logging.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <system_error>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {

void closeDisplay(_XDisplay* display)
{
    XCloseDisplay(display);
}

UniqueDisplay openSessionDisplay(QString* error, int* xinputOpcode)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return UniqueDisplay();
    };
    UniqueDisplay display(XOpenDisplay(nullptr));
    if (!display)
        return fail(u"no X11 session"_s);
    int opcode = 0, event = 0, errorBase = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &errorBase))
        return fail(u"the X server has no XInput extension"_s);
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success || major < 2
        || (major == 2 && minor < 2)) {
        return fail(u"the X server has no XInput 2.2"_s);
    }
    int testMajor = 0, testMinor = 0;
    if (!XTestQueryExtension(display.get(), &event, &errorBase, &testMajor, &testMinor))
        return fail(u"the X server has no XTest extension"_s);
    if (xinputOpcode)
        *xinputOpcode = opcode;
    return display;
}

namespace {

std::atomic<_XDisplay*> qtDisplay {nullptr};
// The thread that started the program's way out; none until then.
std::atomic<std::thread::id> leaver {};
std::atomic<LastChance> lastChance {nullptr};
QtMessageHandler nextMessageHandler = nullptr;
QLoggingCategory::CategoryFilter nextFilter = nullptr;
// Whether the logging rules show Qt's own uncategorised warnings, which we see either way.
std::atomic<bool> qtWarningsShown {true};

// Wakes the connections of ours that wait for Qt to leave. Never destroyed: they wait on it during
// the exit handlers.
struct LeavingStart
{
    std::mutex mutex;
    std::condition_variable marked;
};

LeavingStart& leavingStart()
{
    static auto* start = new LeavingStart;
    return *start;
}

// Whether this thread is the one leaving (it is, if no other was).
bool leavingHere()
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id nobody;
    const bool first = leaver.compare_exchange_strong(nobody, self);
    if (first) {
        LeavingStart& start = leavingStart();
        std::lock_guard lock(start.mutex);
        start.marked.notify_all();
    }
    return first || nobody == self;
}

[[noreturn]] void endWithTheLastChance()
{
    if (const LastChance last = lastChance.load())
        last();
    std::fflush(nullptr);
    std::_Exit(1);
}

// Another way out is under way, and it may be waiting for this very thread without a deadline
// (the GUI thread for the scene graph's render thread, a hotkey's stop for its thread): it gets a
// while to end the program, then the program ends here.
[[noreturn]] void waitForTheWayOut()
{
    qCWarning(lcApp()) << "[X11] another way out is under way; waiting for it to end the program";
    std::this_thread::sleep_for(kLeavingGrace);
    qCWarning(lcApp()) << "[X11] the way out did not end in time; ending the program";
    endWithTheLastChance();
}

[[noreturn]] void leaveOnce()
{
    // From within its own exit handlers a second exit() runs the handlers left (glibc).
    if (leavingHere())
        std::exit(1);
    waitForTheWayOut();
}

int onLostConnection(Display* display)
{
    qCWarning(lcApp()) << "[X11] the connection to the X server broke; leaving";
    if (display != qtDisplay.load()) {
        // Qt meets the same break on its own connection when the server went, and leaves (its
        // warning marks the leaving): the way out is Qt's unless it does not start.
        LeavingStart& start = leavingStart();
        std::unique_lock lock(start.mutex);
        start.marked.wait_for(lock, kQtLeavesWithin,
                              [] { return leaver.load() != std::thread::id(); });
    }
    leaveOnce();
}

// Lets a write to a server that has gone fail (EPIPE) instead of ending the process.
void onBrokenPipe(int)
{ }

bool isUncategorised(const char* category)
{
    return !category || std::strcmp(category, "default") == 0;
}

// Qt's way out, once the GUI thread claimed it (`claimed`) or found another under way. Not Qt's own
// exit(1): the exit handlers it runs, the GL driver's among them, would take away what the scene
// graph's render thread may still be drawing with.
[[noreturn]] void leaveInsteadOfQt(bool claimed)
{
    if (!claimed)
        waitForTheWayOut();
    qCWarning(lcApp()) << "[X11] Qt's connection to the X server broke; ending the program";
    endWithTheLastChance();
}

// Qt's xcb platform warns so on the GUI thread on a broken connection, and calls exit(1) next.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool qtWarning = type == QtWarningMsg && isUncategorised(context.category);
    if (!qtWarning || qtWarningsShown.load())
        nextMessageHandler(type, context, message);
    if (!qtWarning || !message.startsWith("The X11 connection broke"_L1))
        return;
    const bool claimed = leavingHere();
    // Within a message handler Qt sends what is logged to the terminal only (it guards against
    // re-entry), and these are the program's last lines: the way out runs on a thread of its own,
    // and this one waits for it to end the program.
    try {
        std::thread(leaveInsteadOfQt, claimed).join();
    } catch (const std::system_error&) {
        leaveInsteadOfQt(claimed);
    }
}

// Keeps Qt's uncategorised warnings coming to onMessage whatever the rules say.
void keepQtWarnings(QLoggingCategory* category)
{
    if (nextFilter)
        nextFilter(category);
    if (isUncategorised(category->categoryName())) {
        qtWarningsShown = category->isWarningEnabled();
        category->setEnabled(QtWarningMsg, true);
    }
}

} // namespace

void leaveOnceOnLostConnections(LastChance last)
{
    lastChance = last;
    if (const auto* x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        qtDisplay = x11->display();
    XSetIOErrorHandler(&onLostConnection);
    letBrokenPipesFail();
    // Qt's own handler and filter stand in meanwhile.
    nextMessageHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(&onMessage);
    nextFilter = QLoggingCategory::installFilter(nullptr);
    QLoggingCategory::installFilter(&keepQtWarnings);
}

void letBrokenPipesFail()
{
    // libxcb writes to the server's socket without MSG_NOSIGNAL: a server that goes between its
    // poll and its write raises SIGPIPE, whose default ends the process there, before any way out
    // and the settings' save. A handler rather than SIG_IGN: programs started later get the default
    // back; one already there (Qt's, for its processes) is kept.
    struct sigaction current
    {
    };
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
        && !(current.sa_flags & SA_SIGINFO)) {
        struct sigaction action
        {
        };
        action.sa_handler = &onBrokenPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGPIPE, &action, nullptr);
    }
}

void markLeaving()
{
    if (!leavingHere())
        waitForTheWayOut();
}

bool tryMarkLeaving()
{
    return leavingHere();
}

UniqueDisplay openDisplay(const QString& name)
{
    const QByteArray native = QFile::encodeName(name);
    return UniqueDisplay(XOpenDisplay(name.isEmpty() ? nullptr : native.constData()));
}

bool canOpenDisplay(const QString& name)
{
    return bool(openDisplay(name));
}

bool hasSystemTray(const QString& name)
{
    const UniqueDisplay display = openDisplay(name);
    if (!display)
        return false;
    const QByteArray selection
        = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display.get()));
    return XGetSelectionOwner(display.get(),
                              XInternAtom(display.get(), selection.constData(), False))
        != None;
}

QString applicationDisplayName()
{
    const auto* x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    return display ? QString::fromLocal8Bit(DisplayString(display)) : QString();
}

std::optional<ServerView> viewServer(const QString& name)
{
    const UniqueDisplay display = openDisplay(name);
    if (!display)
        return std::nullopt;
    ServerView view;
    int count = 0;
    const UniqueHandle<char*, XFreeExtensionList> names(XListExtensions(display.get(), &count));
    for (int i = 0; names && i < count; ++i)
        view.extensions.append(QString::fromLatin1(names.get()[i]));
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    const int connection = ConnectionNumber(display.get());
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        view.overNetwork = address.ss_family == AF_INET || address.ss_family == AF_INET6;
    return view;
}

} // namespace velliper::x11

// The real `velliper` program under the test session: it reaches the tray, shows its main window,
// keeps its process name, starts the hotkey for a signed-in user, hands a second launch over to the
// first, says why the input-method command mode failed and leaves it with a failure status, answers
// its command line (help, version, unknown arguments, no X11 display, one that breaks off at the
// first connection), shuts down cleanly on SIGTERM, writes both of the input method's snapshots at
// launch, copies a legacy dictionary entry only once across launches, and draws with the software
// scene graph where GL would be Mesa's software rasteriser.
#include "ProgramTestSupport.h"
#include "account/AccountSessionKeys.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/UniqueFd.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "platform/ModelContainer.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "support/StoreTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using velliper::test::Program;

namespace velliper {
namespace {

class VelliperProgramTest : public test::ProgramFixture
{
};

// The names of a process's threads, its main thread (the process's name in ps and pgrep) first.
QStringList threadNamesOf(qint64 pid)
{
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    QStringList names;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + u"/comm"_s);
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (task.toLongLong() == pid)
            names.prepend(name);
        else
            names.append(name);
    }
    return names;
}

TEST_F(VelliperProgramTest, ReachesTheTrayShowsItsWindowAndStopsCleanlyOnSigterm)
{
    AccountSessionKeys::currentUserID.set(u"user-1"_s);
    UserDefaults::appGroupOrStandard().synchronize();
    Program program;
    ASSERT_TRUE(test::waitUntil([&] { return hasTrayItem(program.pid()); }, 20000))
        << program.output().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000))
        << "the main window is shown and active";
    EXPECT_TRUE(program.waitForOutput(u"hotkey started reason=launch"_s))
        << program.output().toStdString();
    // The sound server's connection runs on a thread named for it; the process keeps its name.
    EXPECT_TRUE(test::waitUntil(
        [&] { return threadNamesOf(program.pid()).contains(u"velliper-pulse"_s); }, 10000))
        << threadNamesOf(program.pid()).join(u", "_s).toStdString();
    EXPECT_EQ(threadNamesOf(program.pid()).value(0).toStdString(), "velliper")
        << threadNamesOf(program.pid()).join(u", "_s).toStdString();
    for (const auto& path : {InputMethodDictionarySnapshotStore::snapshotPath(false),
                             InputMethodFavoriteShortcutSnapshotStore::snapshotPath(false)}) {
        ASSERT_TRUE(path);
        EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(*path); }))
            << "written at launch, on the background pool: " << path->toStdString();
    }

    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.output().contains(u"exited cleanly"_s)) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"HotkeyManager stopped keyboard hook"_s));
}

TEST_F(VelliperProgramTest, TheTerminalShowsMilestonesAndTheLogFileEverything)
{
    AccountSessionKeys::currentUserID.set(u"user-1"_s);
    UserDefaults::appGroupOrStandard().synchronize();
    const QString logFile = qEnvironmentVariable("XDG_STATE_HOME") + u"/桥岚输入法/velliper.log"_s;
    Program program({}, QStringLiteral(VELLIPER_PROGRAM), {}, /*verbose=*/false);
    ASSERT_TRUE(program.waitForOutput(u"hotkey started reason=launch"_s))
        << program.output().toStdString();
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);

    const QString terminal = program.output();
    for (const QString& milestone :
         {u"started pid="_s, u"full log: "_s + logFile, u"tray item shown"_s,
          u"signal 15 received: quitting"_s, u"exited cleanly"_s})
        EXPECT_TRUE(terminal.contains(milestone)) << milestone.toStdString() << "\n"
                                                  << terminal.toStdString();
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << logFile.toStdString();
    const QString log = QString::fromUtf8(file.readAll());
    for (const QString& detail :
         {u"PermissionsManager init"_s, u"HotkeyManager stopped keyboard hook"_s}) {
        EXPECT_FALSE(terminal.contains(detail)) << "only in the file: " << detail.toStdString();
        EXPECT_TRUE(log.contains(detail)) << detail.toStdString();
    }
    EXPECT_TRUE(log.contains(u"exited cleanly"_s));
    EXPECT_EQ(file.permissions()
                  & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions {})
        << "the user's only";
}

// The program started with `arguments` in the test session's environment less `removed`, with
// `added` ("NAME=value"); its exit status and what it printed on each channel.
struct CommandRun
{
    int status = -1;
    QString out;
    QString err;
};

CommandRun runProgram(const QStringList& arguments, const QStringList& removed = {},
                      const QStringList& added = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : removed)
        environment.remove(name);
    for (const QString& variable : added)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELLIPER_PROGRAM), arguments);
    CommandRun run;
    if (!process.waitForFinished(20000)) {
        ADD_FAILURE() << "still running: " << arguments.join(u' ').toStdString();
        return run;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit)
        << arguments.join(u' ').toStdString() << ": ended by signal " << process.exitCode();
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

const QStringList kNoDisplay {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s};

struct CommandLineCase
{
    const char* argument;
    const char* printed;
};

// Without a display, as in a terminal on another machine or a package's build: they answer and
// leave without touching the desktop.
TEST(VelliperCommandLine, HelpAndVersionPrintAndExitWithoutADisplay)
{
    const CommandLineCase cases[] = {
        {"--version", "桥岚输入法 (velliper) 0.1.0 (1)"},
        {"--help", "--verbose"},
        {"-h", "用法：velliper"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.argument);
        const CommandRun run = runProgram({QString::fromUtf8(c.argument)}, kNoDisplay);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.printed))) << run.out.toStdString();
    }
}

struct RefusedCase
{
    const char* name;
    QStringList arguments;
    QStringList removed; // from the environment
    int status;
    const char* said; // on the error channel
};

// An argument nobody takes gets the usage and status 2, before the display is looked at; without
// an X11 display one line says what is needed (status 1), Qt's own options being left to Qt.
TEST(VelliperCommandLine, UnknownArgumentsAndAMissingDisplayAreSaidInOneLine)
{
    const RefusedCase cases[] = {
        {"unknown option", {u"--bogus"_s}, {}, 2, "未知的选项或参数“--bogus”"},
        {"unknown option without a display", {u"--verbose"_s, u"-x"_s}, kNoDisplay, 2, "-x"},
        {"a stray word", {u"settings"_s}, {}, 2, "“settings”"},
        {"no display", {}, kNoDisplay, 1, "需要在 X11 桌面会话中运行（没有设置 DISPLAY）"},
        {"Qt's options are Qt's",
         {u"-reverse"_s, u"--style"_s, u"Fusion"_s, u"-qmljsdebugger=port:1"_s},
         kNoDisplay,
         1,
         "X11"},
        {"a display that is not there",
         {u"-display"_s, u":9997"_s, u"--enable-input-method"_s},
         {},
         1,
         "无法连接到 X 显示 :9997"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = runProgram(c.arguments, c.removed);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.said))) << run.err.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(run.err.contains(u"用法：velliper"_s)) << run.err.toStdString();
        } else {
            EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
            EXPECT_FALSE(run.err.contains(u"Reinstalling"_s)) << run.err.toStdString();
        }
    }
}

// An X server that greets one client and breaks off at once, as one going away at that moment
// does: it takes the client's setup, shuts its side for reading and answers with one screen, so
// the client's first request after the greeting meets a broken connection (EPIPE, and SIGPIPE
// where nothing handles it). Listens on the abstract socket of a free display number.
class GreetThenGoneXServer
{
public:
    GreetThenGoneXServer()
    {
        for (int number = 4000 + ::getpid() % 1000; number < 6000 && !m_listener; ++number) {
            UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0
                && ::listen(socket.get(), 1) == 0) {
                m_listener = std::move(socket);
                m_display = u":%1"_s.arg(number);
            }
        }
        if (m_listener)
            m_thread = std::thread([this] { serve(); });
    }
    ~GreetThenGoneXServer()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // ":<n>"; empty when no display number was free.
    QString display() const { return m_display; }
    bool greeted() const { return m_greeted; }

private:
    // Reads `size` bytes of the client's, for a few seconds at most.
    bool readFully(int fd, char* data, size_t size)
    {
        while (size > 0 && !m_stopping) {
            pollfd ready {.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 5000) != 1)
                return false;
            const ssize_t got = ::read(fd, data, size);
            if (got <= 0)
                return false;
            data += got;
            size -= size_t(got);
        }
        return size == 0;
    }

    void serve()
    {
        UniqueFd client;
        while (!client && !m_stopping) {
            pollfd ready {.fd = m_listener.get(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 100) == 1)
                client = UniqueFd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
        if (!client)
            return;
        // The setup: byte order, protocol version, then the authorisation's name and data.
        char head[12];
        if (!readFully(client.get(), head, sizeof head) || head[0] != 'l')
            return;
        const auto u16At
            = [&](int at) { return int(quint8(head[at])) | int(quint8(head[at + 1])) << 8; };
        const auto padded = [](int n) { return (n + 3) & ~3; };
        QByteArray rest(padded(u16At(6)) + padded(u16At(8)), '\0');
        if (!readFully(client.get(), rest.data(), size_t(rest.size())))
            return;
        ::shutdown(client.get(), SHUT_RD);
        const QByteArray reply = setupReply();
        if (::write(client.get(), reply.constData(), size_t(reply.size())) != reply.size())
            return;
        m_greeted = true;
        while (!m_stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // A successful setup, little-endian: one 1280x1024 screen of depth 24 with one TrueColor
    // visual.
    static QByteArray setupReply()
    {
        QByteArray body;
        const auto u8 = [&](int value) { body.append(char(value)); };
        const auto u16 = [&](int value) {
            u8(value & 0xff);
            u8((value >> 8) & 0xff);
        };
        const auto u32 = [&](quint32 value) {
            u16(int(value & 0xffff));
            u16(int(value >> 16));
        };
        u32(0); // release
        u32(0x00200000); // resource id base
        u32(0x001fffff); // resource id mask
        u32(0); // motion buffer
        u16(4); // vendor's length
        u16(65535); // maximum request length
        u8(1); // screens
        u8(1); // formats
        u8(0); // image byte order
        u8(0); // bitmap bit order
        u8(32); // scanline unit
        u8(32); // scanline pad
        u8(8); // minimum keycode
        u8(255); // maximum keycode
        u32(0);
        body.append("gone");
        // The format: depth 24, 32 bits per pixel, scanline pad 32.
        u8(24);
        u8(32);
        u8(32);
        for (int i = 0; i < 5; ++i)
            u8(0);
        // The screen.
        u32(0x100); // root
        u32(0x20); // default colormap
        u32(0xffffff); // white
        u32(0); // black
        u32(0); // input masks
        u16(1280);
        u16(1024);
        u16(338);
        u16(270);
        u16(1); // installed maps
        u16(1);
        u32(0x21); // root visual
        u8(0); // backing stores
        u8(0); // save unders
        u8(24); // root depth
        u8(1); // depths
        u8(24); // the depth
        u8(0);
        u16(1); // visuals
        u32(0);
        u32(0x21); // the visual
        u8(4); // TrueColor
        u8(8); // bits per RGB
        u16(256); // colormap entries
        u32(0xff0000);
        u32(0x00ff00);
        u32(0x0000ff);
        u32(0);
        QByteArray head;
        head.append(char(1)); // success
        head.append(char(0));
        head.append(char(11)); // protocol 11.0
        head.append(char(0));
        head.append(char(0));
        head.append(char(0));
        head.append(char((body.size() / 4) & 0xff));
        head.append(char((body.size() / 4) >> 8));
        return head + body;
    }

    UniqueFd m_listener;
    QString m_display;
    std::atomic<bool> m_stopping {false};
    std::atomic<bool> m_greeted {false};
    std::thread m_thread;
};

// The program's first connections to the X server (whether there is one, the accessibility bus's
// address) come before the application object: a server that goes at that moment breaks the
// connection as Xlib writes to it, which is met as a broken connection (Xlib says so, status 1),
// not a SIGPIPE that ends the program unannounced.
TEST(VelliperCommandLine, AnXServerGoneAtTheFirstConnectionEndsTheProgramWithoutASignal)
{
    GreetThenGoneXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "no free display number";
    const CommandRun run
        = runProgram({}, {}, {u"DISPLAY="_s + server.display(), u"QT_QPA_PLATFORM=xcb"_s});
    EXPECT_TRUE(server.greeted());
    EXPECT_NE(run.status, 0) << run.err.toStdString();
}

// With no renderer asked for, on an X server where Mesa's GL would be its software rasteriser (the
// test session's Xvfb offers neither DRI3 nor DRI2), the windows draw with the software scene
// graph: their first frames load neither the GL driver nor LLVM, which held the GUI thread for
// seconds on a busy machine and stayed in the idle process.
TEST_F(VelliperProgramTest, WithoutDirectRenderingTheWindowsDrawWithTheSoftwareSceneGraph)
{
    Program program({}, QStringLiteral(VELLIPER_PROGRAM), {u"QT_QUICK_BACKEND="_s});
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 30000))
        << program.output().toStdString();
    ASSERT_TRUE(program.waitForOutput(u"panel.firstFrame.unseen.end reason=drawn"_s, 30000))
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(
        u"renderer: software scene graph (the X server offers neither DRI3 nor DRI2"_s))
        << program.output().toStdString();
    QFile maps(u"/proc/%1/maps"_s.arg(program.pid()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    for (const QString& library : {u"_dri.so"_s, u"libGLX_mesa"_s, u"libLLVM"_s})
        EXPECT_FALSE(mapped.contains(library)) << library.toStdString();
}

TEST_F(VelliperProgramTest, SecondLaunchBringsTheFirstWindowForward)
{
    Program first;
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 20000))
        << first.output().toStdString();
    auto target = test::TextTargetWindow::start();
    ASSERT_NE(target, nullptr);
    target->activate();
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == target->pid(); }, 10000));

    Program second;
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.output().contains(u"handed over: true"_s)) << second.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 10000));
    EXPECT_TRUE(first.waitForOutput(u"another launch asked for the main window"_s));
}

// The threads that handed freed memory back to the system (malloc_trim), as the preloaded probe
// noted them: "main <name>" for the GUI thread, "other <name>" for any other.
QStringList trimmingThreads(const QString& probeLog)
{
    QFile file(probeLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Closing lets go of the window's scene; a second launch builds it again and the shell refreshes
// once for it. The pictures its shapes share stay while it shows (it came back within the time a
// closed window keeps them); closed again and left so, it lets go of them all: what stays is the
// floating panel's, drawn once at launch (a few hundred kB; the window's are megabytes). The freed
// memory goes back to the system after each close and after the pictures, never from the GUI
// thread: the walk of every malloc arena takes up to a quarter of a second on a loaded machine,
// time a dictation starting meanwhile would wait.
TEST_F(VelliperProgramTest, AClosedWindowIsReleasedAndBuiltAgainOnTheNextLaunch)
{
    const QString probeLog = test::currentHome() + u"/malloc-trim.log"_s;
    Program first({}, QStringLiteral(VELLIPER_PROGRAM),
                  {u"LD_PRELOAD="_s + QStringLiteral(VELLIPER_TRIM_PROBE),
                   // The probe comes before the sanitizer's runtime in the list of libraries.
                   u"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"_s,
                   u"VELLIPER_TEST_TRIM_LOG="_s + probeLog});
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 20000))
        << first.output().toStdString();
    // Past the launch's check for a window on screen (0.8 s), which would show it again.
    test::waitUntil([] { return false; }, 1500);
    x11.closeWindow(x11.activeWindow());
    ASSERT_TRUE(first.waitForOutput(u"main window closed: its scene and pages released"_s))
        << first.output().toStdString();
    const qsizetype closedAt = first.output().size();

    Program second;
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == first.pid(); }, 10000))
        << first.output().toStdString();
    const QString reopened = first.output().mid(closedAt);
    EXPECT_EQ(reopened.count(u"[MainWindow] refresh source="_s), 1) << reopened.toStdString();
    EXPECT_TRUE(reopened.contains(u"[MainWindow] refresh source=appear"_s));

    EXPECT_FALSE(first.waitForOutput(u"shared pictures let go"_s, 12000))
        << first.output().toStdString();
    x11.closeWindow(x11.activeWindow());
    const QRegularExpression letGo(u"its shared pictures let go, (\\d+) kB kept"_s);
    QRegularExpressionMatch kept;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            kept = letGo.match(first.output());
            return kept.hasMatch();
        },
        30000))
        << first.output().toStdString();
    EXPECT_LT(kept.captured(1).toInt(), 1024) << first.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return trimmingThreads(probeLog).size() >= 3; }, 10000))
        << trimmingThreads(probeLog).join(u", "_s).toStdString();
    for (const QString& thread : trimmingThreads(probeLog))
        EXPECT_TRUE(thread.startsWith(u"other "_s)) << thread.toStdString();
}

struct InstallFailureCase
{
    const char* name;
    const char* carried; // the Info.json of a bundle in the program's resources; none without
    const char* said;
    const char* logged; // the error's domain, in the log file only
    const char* technical; // the installer's own line, in the log file only
};

// A bundle of the input method whose only input mode is not the one the program registers.
constexpr char kWrongModeBundle[] = R"({
    "CFBundleIdentifier": "com.velliper.inputmethod.QiaolanPinyin",
    "CFBundleShortVersionString": "1.0", "CFBundleVersion": "1",
    "TISInputSourceID": "com.velliper.inputmethod.QiaolanPinyin",
    "ComponentInputModeDict": {
        "tsVisibleInputModeOrderedArrayKey": ["com.velliper.inputmethod.QiaolanPinyin.other"],
        "tsInputModeListKey": {"com.velliper.inputmethod.QiaolanPinyin.other":
            {"TISInputSourceID": "com.velliper.inputmethod.QiaolanPinyin.other"}}}})";

// The input method is a program of its own that this one installs: a copy of the program without
// it, or with a broken one, says so in one line of words (the error's domain and the installer's
// own lines go to the log file only) and leaves with status 1, with no tray item.
TEST_F(VelliperProgramTest, InputMethodCommandModeSaysWhyTheInstallFailedAndExitsWithAFailure)
{
    const InstallFailureCase cases[] = {
        {"no bundle carried", nullptr, "桥岚输入法输入源安装失败: 没有找到配套输入法 ",
         "domain=NSCocoaErrorDomain code=4", "[InputMethodInstall] source.not_found"},
        {"a bundle with a wrong input mode", kWrongModeBundle,
         "桥岚输入法输入源安装失败: 配套输入法的组件无效",
         "domain=MacInputMethodInstaller.BundleValidation code=3",
         "[InputMethodInstall] bundle.invalid_tis_ids"},
    };
    const QString logFile = qEnvironmentVariable("XDG_STATE_HOME") + u"/桥岚输入法/velliper.log"_s;
    for (const InstallFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(logFile);
        test::ProgramBundle bundle(QStringLiteral(VELLIPER_PROGRAM),
                                   QUrl(u"http://127.0.0.1:9/"_s));
        const QString resources = QFileInfo(bundle.program()).absolutePath() + u"/resources"_s;
        if (c.carried) {
            const QString contents = resources + u"/InputMethods/桥岚拼音输入法.app/Contents"_s;
            ASSERT_TRUE(QDir().mkpath(contents));
            QFile info(contents + u"/Info.json"_s);
            ASSERT_TRUE(info.open(QIODevice::WriteOnly));
            info.write(c.carried);
        }
        Program command({u"--enable-input-method"_s}, bundle.program(), {}, /*verbose=*/false);
        const qint64 pid = command.pid();
        ASSERT_TRUE(command.waitForExit(30000)) << command.output().toStdString();
        EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(command.exitCode(), 1);
        const QString terminal = command.output();
        // The reason's sentence, and nothing else: no time, level or category.
        const QStringList lines = terminal.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << terminal.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(c.said))) << terminal.toStdString();
        if (!c.carried) {
            EXPECT_TRUE(terminal.contains(resources + u"/InputMethods/"_s))
                << terminal.toStdString();
        }
        for (const QString& framework :
             {u"domain="_s, u"NSCocoaErrorDomain"_s, u"MacInputMethodInstall"_s})
            EXPECT_FALSE(terminal.contains(framework)) << terminal.toStdString();
        QFile log(logFile);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        EXPECT_TRUE(logged.contains(c.logged));
        EXPECT_TRUE(logged.contains(c.technical)) << logged.toStdString();
        EXPECT_FALSE(hasTrayItem(pid)) << "no tray item in command mode";
    }
}

TEST_F(VelliperProgramTest, LegacyEntryDeletedAfterItsCopyStaysDeleted)
{
    const QUuid id = QUuid::createUuid();
    {
        // The earlier application's store at the default location, with one entry.
        DictionaryEntry entry;
        entry.id = id;
        entry.entryType = DictionaryEntry::EntryType::FixedTerm;
        entry.replacement = u"桥岚"_s;
        test::seedStore(
            ModelContainer::open(Schema::of<DictionaryEntry>(u"1.0.0"_s),
                                 {u"default"_s, SharedDictionaryModel::defaultStorePath(), false}),
            std::vector {entry});
    }
    const auto sharedEntry = [&] {
        ModelContext context(SharedDictionaryModel::makeContainer());
        for (const auto& entry : context.fetch<DictionaryEntry>()) {
            if (entry->id == id)
                return true;
        }
        return false;
    };

    {
        Program program;
        ASSERT_TRUE(program.waitForOutput(u"tray item shown"_s)) << program.output().toStdString();
    }
    ASSERT_TRUE(sharedEntry()) << "the first launch copies the legacy entry";
    {
        ModelContext context(SharedDictionaryModel::makeContainer());
        for (const auto& entry : context.fetch<DictionaryEntry>()) {
            if (entry->id == id)
                context.remove(entry);
        }
        context.save();
    }
    {
        Program program;
        ASSERT_TRUE(program.waitForOutput(u"tray item shown"_s)) << program.output().toStdString();
    }
    EXPECT_FALSE(sharedEntry()) << "the second launch does not bring it back";
}

} // namespace
} // namespace velliper

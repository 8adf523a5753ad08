/*
 * Checks which lines ProgramLog sends to its file and which to a terminal descriptor. Most tests
 * build the log in an inner block, send messages through Qt's logging macros, logMilestone or
 * logReply, and read both outputs once the block has ended. The log works as Qt's message handler,
 * which is one per process, so the tests do not nest logs. Terminal records output in an unnamed
 * file, while StuckTerminal offers a pipe, pseudo-terminal or socket that takes no more, to show
 * that logging does not wait for it.
 */
#include "foundation/ProgramLog.h"

#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/UniqueFd.h"
#include "support/NamedCases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <vector>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

// A terminal stand-in: what the log writes to its descriptor.
class Terminal
{
public:
    // O_TMPFILE opens a file without a name in the folder, which disappears with its descriptor.
    Terminal()
        : m_fd(::open(QFile::encodeName(m_folder.path()).constData(), O_TMPFILE | O_RDWR, 0600))
    { }
    int fd() const { return m_fd.get(); }
    QString text() const
    {
        QByteArray bytes;
        char buffer[4096];
        ssize_t read = 0;
        off_t offset = 0;
        // pread takes its own offset and leaves the shared file position alone. The log writes
        // through the same descriptor, so a read that moved the position could misplace later
        // lines.
        while ((read = ::pread(m_fd.get(), buffer, sizeof buffer, offset)) > 0) {
            bytes.append(buffer, read);
            offset += read;
        }
        return QString::fromUtf8(bytes);
    }

private:
    // Declared before m_fd, because members are initialised in this order and opening m_fd needs
    // the folder's path.
    QTemporaryDir m_folder;
    UniqueFd m_fd;
};

QString readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file and an empty one look the
    // same to the tests.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

mode_t modeOf(const QString& path)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    // The structure starts out zeroed, so a failed stat gives mode 0, which matches none of the
    // expected modes.
    return status.st_mode & 0777;
}

// There is no column for the file, since it has to get the text in each row.
struct RoutingCase
{
    const char* name;
    bool verbose;
    std::function<void()> log;
    const char* text;
    bool onTerminal;
};

TEST(ProgramLog, EveryLineGoesToTheFileTheTerminalGetsWarningsAndMilestonesUnlessVerbose)
{
    // The messages are wrapped in functions so that each is logged only after its row's ProgramLog
    // exists. Between the rows, verbose changes the outcome for plain information alone.
    const RoutingCase cases[] = {
        {"information", false, [] { qCInfo(lcApp()) << "routine step"; }, "routine step", false},
        {"information, verbose", true, [] { qCInfo(lcApp()) << "routine step"; }, "routine step",
         true},
        {"warning", false, [] { qCWarning(lcNetwork()) << "route down"; }, "route down", true},
        {"critical", false, [] { qCCritical(lcApp()) << "store lost"; }, "store lost", true},
        {"uncategorised warning (QML)", false, [] { qWarning("qrc:/Page.qml:3: TypeError"); },
         "qrc:/Page.qml:3: TypeError", true},
        {"milestone", false, [] { logMilestone(lcApp(), u"tray item shown"_s); }, "tray item shown",
         true},
        {"milestone, verbose", true, [] { logMilestone(lcApp(), u"tray item shown"_s); },
         "tray item shown", true},
    };
    for (const RoutingCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        // The "log" folder does not exist yet, so the log has to make it.
        const QString file = folder.path() + u"/log/velliper.log"_s;
        Terminal terminal;
        {
            ProgramLog log({.filePath = file, .verbose = c.verbose, .terminalFd = terminal.fd()});
            c.log();
            // A line logged after a milestone is no milestone.
            qCInfo(lcApp()) << "afterwards";
        }
        EXPECT_TRUE(readFile(file).contains(QLatin1String(c.text))) << readFile(file).toStdString();
        EXPECT_EQ(terminal.text().contains(QLatin1String(c.text)), c.onTerminal)
            << terminal.text().toStdString();
        // The line after the row's message is plain information, so verbose alone decides whether
        // the terminal gets it, whatever the row logged before.
        EXPECT_EQ(terminal.text().contains(u"afterwards"_s), c.verbose);
    }
}

// A command that answers in one line (the input method's): the terminal shows its reply, as a
// sentence, and nothing else, neither the milestones nor the warnings on the way, unless verbose;
// the file gets every line. Outside such a command a reply shows as a warning or a milestone does.
TEST(ProgramLog, ACommandShowsOnlyItsReplyOnTheTerminal)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "not verbose");
        QTemporaryDir folder;
        const QString file = folder.path() + u"/velliper.log"_s;
        Terminal terminal;
        {
            ProgramLog log({.filePath = file,
                            .verbose = verbose,
                            .replyOnly = true,
                            .terminalFd = terminal.fd()});
            // Two milestones, a warning and a reply make the four lines that the file must hold in
            // both rounds.
            logMilestone(lcApp(), u"started"_s);
            qCWarning(lcInputMethodInstall()) << "[InputMethodInstall] source.not_found";
            logReply(lcApp(), QtWarningMsg, u"安装失败: 没有找到配套输入法"_s);
            logMilestone(lcApp(), u"exited cleanly"_s);
        }
        EXPECT_EQ(readFile(file).split(u'\n', Qt::SkipEmptyParts).size(), 4)
            << readFile(file).toStdString();
        const QStringList shown = terminal.text().split(u'\n', Qt::SkipEmptyParts);
        if (verbose) {
            EXPECT_EQ(shown.size(), 4) << terminal.text().toStdString();
        } else {
            // A sentence for the terminal: no time, level or category.
            EXPECT_EQ(terminal.text(), u"安装失败: 没有找到配套输入法\n"_s);
        }
    }
    for (const QtMsgType type : {QtInfoMsg, QtWarningMsg}) {
        Terminal terminal;
        {
            // No replyOnly and no file here. A reply of type QtInfoMsg still has to reach the
            // terminal without verbose, which a plain information line would not, and it carries
            // its category like other lines.
            ProgramLog log({.terminalFd = terminal.fd()});
            logReply(lcApp(), type, u"已安装"_s);
        }
        EXPECT_TRUE(terminal.text().contains(u"App: 已安装\n"_s)) << terminal.text().toStdString();
    }
}

TEST(ProgramLog, LinesNameTheirLevelAndShortCategory)
{
    QTemporaryDir folder;
    const QString file = folder.path() + u"/velliper.log"_s;
    Terminal terminal;
    {
        ProgramLog log({.filePath = file, .terminalFd = terminal.fd()});
        // Plain information without verbose, so this line is checked in the file only.
        qCInfo(lcHotkey()) << "HotkeyManager started";
        // The tag inside the message stays as written, and the category is put in front of it all
        // the same.
        qCWarning(lcAudioInput(), "[AudioInput] stalled");
        // Telemetry knows these two by other names; the user reads the program's own.
        qCWarning(lcInputMethodInstall(), "bundle missing");
        qCWarning(lcSettings(), "no settings program");
    }
    const QStringList lines = readFile(file).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // The leading space is part of the pattern: level, category and message follow the time,
    // separated as shown.
    EXPECT_TRUE(lines[0].contains(u" info Hotkey: HotkeyManager started"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(u" warning AudioInput: [AudioInput] stalled"_s));
    const QString shown = terminal.text();
    EXPECT_TRUE(shown.contains(u" warning AudioInput: [AudioInput] stalled\n"_s));
    EXPECT_TRUE(shown.contains(u" warning InputMethodInstall: bundle missing\n"_s))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(u" warning Settings: no settings program\n"_s));
}

TEST(ProgramLog, TheFileIsTheUsersOnlyAndLivesInTheStateFolder)
{
    QTemporaryDir home;
    qputenv("XDG_STATE_HOME", (home.path() + u"/state"_s).toUtf8());
    // The variable is read at each call: the same function gives another path as soon as the
    // variable is gone.
    EXPECT_EQ(ProgramLog::defaultFilePath(), home.path() + u"/state/桥岚输入法/velliper.log"_s);
    qunsetenv("XDG_STATE_HOME");
    // cleanPath evens out a HOME with a trailing or doubled slash, so that the comparison does not
    // depend on how the variable is written.
    EXPECT_EQ(
        ProgramLog::defaultFilePath(),
        QDir::cleanPath(qEnvironmentVariable("HOME") + u"/.local/state/桥岚输入法/velliper.log"_s));

    // The path is passed explicitly, as XDG_STATE_HOME is unset by now. Neither the file nor its
    // folder exists yet, so the modes checked below are those the log gave them.
    const QString file = home.path() + u"/state/桥岚输入法/velliper.log"_s;
    Terminal terminal;
    {
        ProgramLog log({.filePath = file, .terminalFd = terminal.fd()});
        EXPECT_EQ(log.filePath(), file);
        qCInfo(lcApp()) << "line";
    }
    EXPECT_EQ(modeOf(file), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(file).absolutePath()), mode_t(0700));
}

TEST(ProgramLog, AFullFileMakesWayForANewOneAndOnlyOneOldOneStays)
{
    QTemporaryDir folder;
    const QString file = folder.path() + u"/velliper.log"_s;
    Terminal terminal;
    // Each message has 30 characters and a line break, so 100 of them need 3100 bytes even before
    // time and level are added. The current file and one old file hold about 2100 at most, so the
    // oldest lines have to go.
    constexpr std::int64_t kMax = 1000;
    {
        ProgramLog log({.filePath = file, .maxFileBytes = kMax, .terminalFd = terminal.fd()});
        for (int i = 0; i < 100; ++i)
            qCInfo(lcApp(), "line %03d of a long enough text", i);
    }
    EXPECT_LE(QFileInfo(file).size(), kMax);
    // The line that fills a file is still written to it, so the old file may pass the limit by
    // part of one line. The extra 100 bytes leave room for that.
    EXPECT_LE(QFileInfo(file + u".1"_s).size(), kMax + 100);
    EXPECT_FALSE(QFile::exists(file + u".2"_s));
    EXPECT_TRUE(readFile(file).contains(u"line 099"_s)) << "the newest lines are in the file";
    EXPECT_FALSE(readFile(file + u".1"_s).contains(u"line 000"_s)) << "the oldest went";

    // A file that is already full when the program starts is set aside first (and then this run's
    // first line fills the new one).
    {
        // With a limit of 10 bytes the file from the first run counts as full at once, and so does
        // the new file after a single line.
        ProgramLog log({.filePath = file, .maxFileBytes = 10, .terminalFd = terminal.fd()});
        qCInfo(lcApp()) << "first of the run";
    }
    // Two moves have taken place: the first run's file became the old one at the start, then this
    // run's line filled the new file and pushed it into that place. So the current file is empty
    // and the first run's lines are gone.
    EXPECT_TRUE(readFile(file).isEmpty());
    EXPECT_TRUE(readFile(file + u".1"_s).contains(u"first of the run"_s));
    EXPECT_FALSE(readFile(file + u".1"_s).contains(u"line 0"_s));
}

TEST(ProgramLog, LinesFromManyThreadsArriveWhole)
{
    QTemporaryDir folder;
    const QString file = folder.path() + u"/velliper.log"_s;
    Terminal terminal;
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        // Verbose, so that the terminal gets the information lines too and both outputs can be
        // held to the same count.
        ProgramLog log({.filePath = file, .verbose = true, .terminalFd = terminal.fd()});
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    qCInfo(lcTasks(), "thread=%d line=%d end", t, i);
            });
        }
        // The threads are joined inside the block, so none of them logs while the log is being
        // destroyed.
        for (std::thread& thread : threads)
            thread.join();
    }
    for (const QString& text : {readFile(file), terminal.text()}) {
        const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
        // 8 threads with 200 lines each make 1600. A lost or glued line changes the count, and a
        // torn one fails the check of its start and end below.
        EXPECT_EQ(lines.size(), kThreads * kLines);
        for (const QString& line : lines)
            ASSERT_TRUE(line.contains(u"Tasks: thread="_s) && line.endsWith(u" end"_s))
                << line.toStdString();
    }
}

TEST(ProgramLog, WithoutAWritableFileTheTerminalIsToldAndStillGetsWarnings)
{
    QTemporaryDir folder;
    // A regular file in the place of the folder stops the log file for any user, even root, whom
    // permission bits would not stop.
    QFile blocker(folder.path() + u"/not-a-folder"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Terminal terminal;
    {
        ProgramLog log(
            {.filePath = blocker.fileName() + u"/velliper.log"_s, .terminalFd = terminal.fd()});
        // An empty path is how the log tells its owner that no file is being written.
        EXPECT_TRUE(log.filePath().isEmpty());
        qCWarning(lcApp()) << "still here";
    }
    EXPECT_TRUE(terminal.text().contains(u"cannot write the log file"_s));
    EXPECT_TRUE(terminal.text().contains(u"still here"_s));
}

enum class Stuck {
    FullPipe, // a pipe nobody reads
    PipeWithRoomForPartOfALine, // the same, with room for the start of the first line
    PausedTerminal, // a terminal whose output the user paused (Ctrl+S)
    BusySocket, // a socket whose reader does not read (a journal that lags)
};

// The name sits in the base class, hence the inner braces in the table's rows: {{"FullPipe"},
// Stuck::FullPipe}.
struct StuckCase : test::NamedCase
{
    Stuck stuck;
};

// A terminal that takes nothing, as the row says: the log's descriptor, and the other side, which
// reads what it got once it goes on.
class StuckTerminal
{
public:
    explicit StuckTerminal(Stuck stuck)
        : m_stuck(stuck)
    {
        // If a system call fails, the constructor returns early and fd() stays negative, which the
        // test checks before it starts.
        int fds[2] {-1, -1};
        switch (stuck) {
        case Stuck::FullPipe:
        case Stuck::PipeWithRoomForPartOfALine:
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return;
            m_reader = UniqueFd(fds[0]);
            m_logSide = UniqueFd(fds[1]);
            fill();
            // Taking 8192 bytes back out leaves room for the start of the first line, which is
            // over 20000 characters long, but not for its end. The bytes taken are kept in m_got,
            // so goOn() still returns the whole stream.
            if (stuck == Stuck::PipeWithRoomForPartOfALine)
                m_got += readAvailable(8192);
            break;
        case Stuck::PausedTerminal:
            // openpty puts the controlling side in the first slot and the terminal side in the
            // second. The log gets the terminal side, where TCOOFF then suspends output as Ctrl+S
            // would.
            if (::openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0)
                return;
            m_reader = UniqueFd(fds[0]);
            m_logSide = UniqueFd(fds[1]);
            ::tcflow(m_logSide.get(), TCOOFF);
            break;
        case Stuck::BusySocket:
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
                return;
            m_reader = UniqueFd(fds[0]);
            m_logSide = UniqueFd(fds[1]);
            fill();
            break;
        }
    }
    ~StuckTerminal()
    {
        // Output is resumed while the descriptor is still open, since the members close only after
        // this body. The second condition covers a constructor that returned early.
        if (m_stuck == Stuck::PausedTerminal && m_logSide)
            ::tcflow(m_logSide.get(), TCOON);
    }

    int fd() const { return m_logSide.get(); }
    // The terminal going on: all it got so far (what was there before the log came included).
    QByteArray goOn()
    {
        if (m_stuck == Stuck::PausedTerminal)
            ::tcflow(m_logSide.get(), TCOON);
        // Bytes add up over the calls, so each call returns the stream from its beginning and may
        // be repeated.
        m_got += readAvailable();
        return m_got;
    }

private:
    // Full, through a description of the test's own: the log's descriptor stays as it is.
    void fill()
    {
        // Opening the pipe through /proc gives a new file description with flags of its own, so
        // O_NONBLOCK does not touch the log's descriptor. A socket cannot be opened that way; it
        // is duplicated, which shares the flags, and MSG_DONTWAIT applies to each send alone.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(m_logSide.get());
        const UniqueFd filler(m_stuck == Stuck::BusySocket
                                  ? ::dup(m_logSide.get())
                                  : ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        // A block is 512 bytes, which a pipe takes whole or not at all, so the filling of a pipe
        // ends with a line break and the log starts on a fresh line.
        const QByteArray block = QByteArray(511, 'x') + '\n';
        const bool socket = m_stuck == Stuck::BusySocket;
        // The loop has no body: it ends with the first write that fails, which is the one that
        // would have had to wait.
        while ((socket ? ::send(filler.get(), block.constData(), size_t(block.size()), MSG_DONTWAIT)
                       : ::write(filler.get(), block.constData(), size_t(block.size())))
               > 0) { }
    }
    QByteArray readAvailable(qsizetype most = std::numeric_limits<qsizetype>::max())
    {
        QByteArray bytes;
        char buffer[4096];
        pollfd ready {.fd = m_reader.get(), .events = POLLIN, .revents = 0};
        // Reading ends once enough has come or nothing arrives for 100 milliseconds. The other end
        // stays open, so waiting for an end of file would take forever.
        while (bytes.size() < most && ::poll(&ready, 1, 100) == 1) {
            const ssize_t got
                = ::read(m_reader.get(), buffer,
                         size_t(std::min<qsizetype>(sizeof buffer, most - bytes.size())));
            // Covers the end of the stream and read errors alike; what came before is still
            // returned.
            if (got <= 0)
                break;
            bytes.append(buffer, got);
        }
        return bytes;
    }

    Stuck m_stuck;
    UniqueFd m_reader;
    UniqueFd m_logSide;
    QByteArray m_got;
};

class ProgramLogOnAStuckTerminal : public ::testing::TestWithParam<StuckCase>
{
};

// The thread that logs goes on at once: the terminal gets no line, or the start of one, and the
// file every line; the descriptor the log was given (shared with the shell) stays as it was; once
// the terminal goes on, the next line comes on a line of its own.
TEST_P(ProgramLogOnAStuckTerminal, TheLoggerGoesOnAndTheFileGetsEveryLine)
{
    QTemporaryDir folder;
    const QString file = folder.path() + u"/velliper.log"_s;
    StuckTerminal terminal(GetParam().stuck);
    ASSERT_GE(terminal.fd(), 0);
    // These flags belong to the open file description, which others may share. Had the log
    // switched on O_NONBLOCK there, the comparison further down would show it.
    const int flags = ::fcntl(terminal.fd(), F_GETFL);
    constexpr int kLines = 300;
    {
        ProgramLog log({.filePath = file, .verbose = true, .terminalFd = terminal.fd()});
        std::atomic<bool> done {false};
        // Logging runs in a thread of its own, so that a blocked write holds up that thread while
        // this one can still give up after ten seconds.
        std::thread logger([&] {
            // Longer than the room a pipe gives a write at once (PIPE_BUF).
            qCWarning(lcApp()).noquote() << u"first "_s + QString(20000, u'y');
            for (int i = 0; i < kLines; ++i)
                qCInfo(lcApp(), "line %d", i);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Noted before the rescue below, which lets the logger finish and so sets done in either
        // case.
        const bool wentOn = done;
        if (!wentOn) {
            // Let it go, to end the test.
            std::thread reader([&] {
                while (!done)
                    terminal.goOn();
            });
            logger.join();
            reader.join();
        } else {
            logger.join();
        }
        // Checked only after the threads are joined, because leaving the test with a running
        // std::thread would end the process.
        ASSERT_TRUE(wentOn) << "the logger waited for the terminal";
        EXPECT_EQ(::fcntl(terminal.fd(), F_GETFL), flags);

        // Emptying the terminal first makes room, so the next line has no reason to be dropped.
        terminal.goOn();
        qCWarning(lcApp()) << "back";
    }
    const QStringList lines = readFile(file).split(u'\n', Qt::SkipEmptyParts);
    // The long first line, 300 numbered ones and "back" make 302, however little the terminal
    // took.
    ASSERT_EQ(lines.size(), kLines + 2) << readFile(file).right(2000).toStdString();
    EXPECT_TRUE(lines.first().endsWith(u"App: first "_s + QString(20000, u'y')));
    // The long line is at index 0, so number i is found at i + 1.
    for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(lines[i + 1].endsWith(u"App: line %1"_s.arg(i))) << lines[i + 1].toStdString();
    const QString shown = QString::fromUtf8(terminal.goOn());
    // Matches, for example, a line break, "12:34:56.789 warning App: back" and a final line break.
    // An earlier line that was cut off must therefore have been ended first. The optional \r is
    // there because a terminal turns \n into \r\n.
    static const QRegularExpression kBackOnItsOwnLine(
        u"(^|\\n)\\d\\d:\\d\\d:\\d\\d\\.\\d{3} warning App: back\\r?\\n$"_s);
    EXPECT_TRUE(kBackOnItsOwnLine.match(shown).hasMatch()) << shown.right(300).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramLogOnAStuckTerminal,
                         ::testing::Values(StuckCase {{"FullPipe"}, Stuck::FullPipe},
                                           StuckCase {{"PipeWithRoomForPartOfALine"},
                                                      Stuck::PipeWithRoomForPartOfALine},
                                           StuckCase {{"PausedTerminal"}, Stuck::PausedTerminal},
                                           StuckCase {{"BusySocket"}, Stuck::BusySocket}),
                         test::CaseName());

// A message handler is a plain function pointer, so the lambda below cannot capture anything and
// has to collect its lines in a global.
QStringList g_previousHandlerLines;

TEST(ProgramLog, PutsThePreviousHandlerBack)
{
    // Cleared for the case that the test runs more than once in a process.
    g_previousHandlerLines.clear();
    const QtMessageHandler outer
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
              g_previousHandlerLines.append(message);
          });
    Terminal terminal;
    {
        // Neither a file nor verbose: this log only has to take over as handler and step back at
        // the end of the block.
        ProgramLog log({.terminalFd = terminal.fd()});
        qCWarning(lcApp()) << "inside";
    }
    qCWarning(lcApp()) << "outside";
    qInstallMessageHandler(outer);
    // "inside" must be absent as well: while the log is installed, it does not pass messages on to
    // the handler it replaced.
    EXPECT_EQ(g_previousHandlerLines, QStringList {u"outside"_s});
}

} // namespace

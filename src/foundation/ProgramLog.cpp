#include "foundation/ProgramLog.h"

#include "foundation/Logging.h"
#include "foundation/Paths.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

std::atomic<ProgramLog*> g_installed {nullptr};
thread_local bool t_milestone = false;
thread_local bool t_reply = false;

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

// Our categories by their own name ("App"); others (Qt's) as they are.
QByteArray shortCategory(const char* category)
{
    if (!category || !*category)
        return "default";
    static constexpr char kPrefix[] = VELLIPER_LOG_SUBSYSTEM ".";
    if (std::strncmp(category, kPrefix, sizeof kPrefix - 1) == 0)
        return category + sizeof kPrefix - 1;
    return category;
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= written;
    }
}

} // namespace

QString ProgramLog::defaultFilePath()
{
    // $XDG_STATE_HOME, ignored when relative as XDG says, else ~/.local/state.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        const QString home = qEnvironmentVariable("HOME");
        state = (home.isEmpty() ? QDir::homePath() : home) + u"/.local/state"_s;
    }
    return QDir::cleanPath(state) + u'/' + QString::fromUtf16(paths::kApplicationFolderName)
        + u"/velliper.log"_s;
}

ProgramLog::ProgramLog(Options options)
    : m_options(std::move(options))
{
    openFile();
    const int fileError = errno;
    openTerminal();
    g_installed.store(this);
    m_previous = qInstallMessageHandler(&ProgramLog::handle);
    if (!m_options.filePath.isEmpty() && !m_file) {
        std::lock_guard lock(m_mutex);
        offerToTerminal("warning: cannot write the log file "
                        + QFile::encodeName(m_options.filePath) + ": " + std::strerror(fileError)
                        + '\n');
    }
}

ProgramLog::~ProgramLog()
{
    qInstallMessageHandler(m_previous);
    g_installed.store(nullptr);
}

QString ProgramLog::filePath() const
{
    return m_file ? m_options.filePath : QString();
}

void ProgramLog::openFile()
{
    if (m_options.filePath.isEmpty())
        return;
    const QString folder = QFileInfo(m_options.filePath).absolutePath();
    if (!paths::ensurePrivateDirectory(folder))
        return;
    const QByteArray path = QFile::encodeName(m_options.filePath);
    m_file.reset(::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!m_file)
        return;
    // A file left by someone else's umask or an older copy is narrowed too.
    ::fchmod(m_file.get(), 0600);
    struct stat status
    {
    };
    m_fileBytes = ::fstat(m_file.get(), &status) == 0 ? std::int64_t(status.st_size) : 0;
    if (m_fileBytes >= m_options.maxFileBytes)
        rotateFile();
}

void ProgramLog::rotateFile()
{
    const QByteArray path = QFile::encodeName(m_options.filePath);
    const QByteArray previous = path + ".1";
    m_file.reset();
    ::rename(path.constData(), previous.constData());
    m_file.reset(::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    m_fileBytes = 0;
}

void ProgramLog::openTerminal()
{
    const int fd = m_options.terminalFd;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) {
        m_terminalWay = TerminalWay::File;
        return;
    }
    if (S_ISSOCK(status.st_mode)) {
        m_terminalWay = TerminalWay::Socket;
        return;
    }
    // O_NONBLOCK on the terminal's own descriptor would reach the shell and everyone else that
    // shares it; a description of our own keeps it to us. Not the controlling terminal, either.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    m_terminal.reset(::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    m_terminalWay = m_terminal ? TerminalWay::OwnDescription : TerminalWay::Polled;
}

void ProgramLog::offerToTerminal(QByteArray bytes)
{
    if (m_terminalMidLine)
        bytes.prepend('\n');
    const int fd
        = m_terminalWay == TerminalWay::OwnDescription ? m_terminal.get() : m_options.terminalFd;
    qsizetype taken = 0;
    if (m_terminalWay == TerminalWay::File) {
        writeAll(fd, bytes);
        taken = bytes.size();
    } else if (m_terminalWay == TerminalWay::Polled) {
        // Without a description of our own: one write of at most PIPE_BUF bytes, only when the
        // terminal says it has room (a pipe then takes them whole).
        pollfd ready {.fd = fd, .events = POLLOUT, .revents = 0};
        if (::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0
            && (ready.revents & POLLOUT)) {
            const ssize_t written = ::write(fd, bytes.constData(),
                                            size_t(std::min<qsizetype>(bytes.size(), PIPE_BUF)));
            taken = written > 0 ? written : 0;
        }
    } else {
        while (taken < bytes.size()) {
            const char* data = bytes.constData() + taken;
            const size_t left = size_t(bytes.size() - taken);
            const ssize_t written = m_terminalWay == TerminalWay::Socket
                ? ::send(fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                : ::write(fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break; // it takes no more now (EAGAIN), or none ever (EPIPE): dropped
            taken += written;
        }
    }
    if (taken > 0)
        m_terminalMidLine = taken < bytes.size();
}

void ProgramLog::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (ProgramLog* log = g_installed.load())
        log->write(type, context.category, message);
}

void ProgramLog::write(QtMsgType type, const char* category, const QString& message)
{
    const QByteArray time
        = QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s).toLatin1();
    const QByteArray text = shortCategory(category) + ": " + message.toUtf8() + '\n';
    const bool quiet = type == QtDebugMsg || type == QtInfoMsg;
    // Held across the file's write and the terminal's, neither of which waits for long (a file's
    // write ends, the terminal's never waits): a thread that logs never keeps another waiting for
    // a terminal that does not read.
    std::lock_guard lock(m_mutex);
    if (m_file) {
        const QByteArray line = time + ' ' + levelName(type) + ' ' + text;
        writeAll(m_file.get(), line);
        m_fileBytes += line.size();
        if (m_fileBytes >= m_options.maxFileBytes)
            rotateFile();
    }
    const bool shown = m_options.replyOnly ? t_reply : !quiet || t_milestone || t_reply;
    if (m_options.replyOnly && t_reply && !m_options.verbose) {
        // The command's answer is all its terminal shows: a sentence, as a command answers.
        offerToTerminal(message.toUtf8() + '\n');
    } else if (m_options.verbose || shown) {
        // The time of day; the level only where it is not plain information.
        QByteArray line = time.mid(11) + ' ';
        if (type != QtInfoMsg)
            line += QByteArray(levelName(type)) + ' ';
        offerToTerminal(line + text);
    }
}

void logMilestone(const QLoggingCategory& category, const QString& message)
{
    t_milestone = true;
    QMessageLogger().info(category).noquote() << message;
    t_milestone = false;
}

void logReply(const QLoggingCategory& category, QtMsgType type, const QString& message)
{
    t_reply = true;
    switch (type) {
    case QtWarningMsg:
        QMessageLogger().warning(category).noquote() << message;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        QMessageLogger().critical(category).noquote() << message;
        break;
    default:
        QMessageLogger().info(category).noquote() << message;
        break;
    }
    t_reply = false;
}

} // namespace velliper

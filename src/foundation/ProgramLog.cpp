#include "foundation/ProgramLog.h"

#include "foundation/Logging.h"
#include "foundation/Paths.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    g_installed.store(this);
    m_previous = qInstallMessageHandler(&ProgramLog::handle);
    if (!m_options.filePath.isEmpty() && !m_file) {
        const QByteArray line = "warning: cannot write the log file "
            + QFile::encodeName(m_options.filePath) + ": " + std::strerror(errno) + '\n';
        writeAll(m_options.terminalFd, line);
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
        writeAll(m_options.terminalFd, message.toUtf8() + '\n');
    } else if (m_options.verbose || shown) {
        // The time of day; the level only where it is not plain information.
        QByteArray line = time.mid(11) + ' ';
        if (type != QtInfoMsg)
            line += QByteArray(levelName(type)) + ' ';
        writeAll(m_options.terminalFd, line + text);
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

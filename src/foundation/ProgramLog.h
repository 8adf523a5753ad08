#pragma once

#include "foundation/UniqueFd.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <mutex>
#include <unistd.h>

namespace velliper {

// Where the program's log lines go, installed as Qt's message handler: every line to the log
// file, and to the terminal the warnings, the errors and the milestones (logMilestone()), or
// every line when `verbose`; for a command that answers in one line (`replyOnly`), only its reply
// (logReply()), or every line when `verbose`. The file is created 0600 in a folder created 0700;
// when it grows past `maxFileBytes` it becomes "<name>.1" (the previous one goes) and a new file
// starts, so the two together stay under twice that. A file that cannot be opened leaves the
// terminal as it is configured, with one warning there.
//
// Any thread may log while it is installed; lines are written whole, unbuffered, one write each.
// The file keeps every line. The terminal never holds up the thread that logs (output paused with
// Ctrl+S, a pipe nobody reads, a busy journal): it gets a line only as far as it takes it at once,
// and the rest of that line is dropped; the next line it takes starts on a line of its own. Its
// own descriptor is left as it is (shared with the shell): a pipe or a terminal is written through
// a non-blocking description of our own. Constructing installs it (one at a time per process),
// destroying puts the previous handler back. Nothing throws.
class ProgramLog
{
public:
    struct Options
    {
        QString filePath {}; // empty: no file
        bool verbose = false;
        bool replyOnly = false;
        std::int64_t maxFileBytes = 4 * 1024 * 1024;
        int terminalFd = STDERR_FILENO;
    };

    // "$XDG_STATE_HOME/桥岚输入法/velliper.log" (~/.local/state without the variable).
    static QString defaultFilePath();

    explicit ProgramLog(Options options);
    ~ProgramLog();
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    // The file the lines go to; empty when it could not be opened.
    QString filePath() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void write(QtMsgType type, const char* category, const QString& message);
    void openFile();
    void rotateFile();
    void openTerminal();
    // Writes what the terminal takes of `bytes` without waiting for it.
    void offerToTerminal(QByteArray bytes);

    // How the terminal is written without waiting: a file as it is (a file does not keep a writer
    // waiting), a socket with a send that does not wait, anything else (a pipe, a terminal)
    // through a description of our own with O_NONBLOCK, or, where none can be opened, only when
    // poll() says a write would not wait.
    enum class TerminalWay { File, Socket, OwnDescription, Polled };

    Options m_options;
    std::mutex m_mutex;
    UniqueFd m_file;
    std::int64_t m_fileBytes = 0;
    TerminalWay m_terminalWay = TerminalWay::File;
    UniqueFd m_terminal; // our own description of the terminal (TerminalWay::OwnDescription)
    bool m_terminalMidLine = false; // a line was cut short there
    QtMessageHandler m_previous = nullptr;
};

// Logs `message` at info level in `category` as a milestone, a line the terminal shows without
// --verbose too: start, readiness, sign-in, quitting. Keep them few.
void logMilestone(const QLoggingCategory& category, const QString& message);
// Logs `message` at `type` (info or above) in `category` as the answer of a command that answers
// in one line: the one line its terminal shows; elsewhere shown as a milestone is.
void logReply(const QLoggingCategory& category, QtMsgType type, const QString& message);

} // namespace velliper

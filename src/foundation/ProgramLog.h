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
// Constructing installs it (one at a time per process), destroying puts the previous handler back.
// Nothing throws.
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

    Options m_options;
    std::mutex m_mutex;
    UniqueFd m_file;
    std::int64_t m_fileBytes = 0;
    QtMessageHandler m_previous = nullptr;
};

// Logs `message` at info level in `category` as a milestone, a line the terminal shows without
// --verbose too: start, readiness, sign-in, quitting. Keep them few.
void logMilestone(const QLoggingCategory& category, const QString& message);
// Logs `message` at `type` (info or above) in `category` as the answer of a command that answers
// in one line: the one line its terminal shows; elsewhere shown as a milestone is.
void logReply(const QLoggingCategory& category, QtMsgType type, const QString& message);

} // namespace velliper

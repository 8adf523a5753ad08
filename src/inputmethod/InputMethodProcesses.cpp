/*
 * Finds this user's processes that run from the installed input-method bundle by walking /proc,
 * and stops them with SIGTERM first and SIGKILL later. Nothing is cached: the stopping code
 * repeats the walk on each poll, so it sees the processes as they are at that moment.
 */
#include "inputmethod/InputMethodProcesses.h"

#include "inputmethod/InputMethodInstallSupport.h"
#include "inputmethod/InputMethodInstaller.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper {

using namespace input_method_install;
using namespace std::chrono_literals;

namespace {

// How long the old input method gets to end on SIGTERM before it is killed.
constexpr std::chrono::milliseconds kTerminationGrace = 2s;
constexpr std::chrono::milliseconds kTerminationPoll = 50ms;

} // namespace

std::vector<pid_t> runningInputMethodProcesses()
{
    // The trailing slash limits the match to files inside the bundle: with "/a/b/" as prefix,
    // "/a/b/bin/x" matches and "/a/bc/x" does not.
    const QString prefix = QDir::cleanPath(InputMethodInstaller::installedBundleURL()) + u'/';
    std::vector<pid_t> pids;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        // Entries such as "self" or "meminfo" fail the number test, which leaves the process
        // folders. The caller's own pid is left out so that it never signals itself.
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        struct stat info
        {
        };
        const QByteArray procPath = QFile::encodeName(u"/proc/"_s + entry);
        if (::stat(procPath.constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        QByteArray exe(4096, '\0');
        const ssize_t length
            = ::readlink((procPath + "/exe").constData(), exe.data(), exe.size() - 1);
        if (length <= 0)
            continue; // ended, or a zombie
        // readlink writes no terminating zero, so the returned length alone marks where the path
        // ends.
        exe.truncate(length);
        if (QFile::decodeName(exe).startsWith(prefix))
            pids.push_back(pid);
    }
    return pids;
}

void terminateRunningInputMethodProcesses()
{
    using Clock = std::chrono::steady_clock;
    const std::vector<pid_t> running = runningInputMethodProcesses();
    if (running.empty()) {
        logInfo(u"running_input_method.none"_s);
        return;
    }
    logInfo(u"running_input_method.terminate count=%1"_s.arg(running.size()));
    for (const pid_t pid : running) {
        logInfo(u"running_input_method.terminate.request pid=%1"_s.arg(pid));
        ::kill(pid, SIGTERM);
    }
    const auto deadline = Clock::now() + kTerminationGrace;
    while (Clock::now() < deadline) {
        if (runningInputMethodProcesses().empty()) {
            logInfo(u"running_input_method.terminate.done"_s);
            return;
        }
        std::this_thread::sleep_for(kTerminationPoll);
    }
    // Walks /proc again instead of reusing the first list, so processes that ended during the
    // grace period are not signalled.
    for (const pid_t pid : runningInputMethodProcesses()) {
        logInfo(u"running_input_method.force_terminate pid=%1"_s.arg(pid));
        ::kill(pid, SIGKILL);
    }
}

} // namespace velliper

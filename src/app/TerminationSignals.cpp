#include "app/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velliper {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Tells the watchdog to end; no signal has this number.
constexpr unsigned char kStop = 0;

int g_writeFd = -1;
int g_watchWriteFd = -1;

void onSignal(int signalNumber)
{
    // The interrupted code may be between a call and its look at errno, which a write that fails
    // here (a full pipe) would change under it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Only async-signal-safe calls here; a full pipe drops the byte, one is enough.
    [[maybe_unused]] ssize_t written = ::write(g_writeFd, &byte, 1);
    written = ::write(g_watchWriteFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(Unanswered unanswered,
                                       std::chrono::milliseconds answerWithin, QObject* parent)
    : QObject(parent)
    , m_unanswered(std::move(unanswered))
    , m_answerWithin(answerWithin)
{
    int fds[2];
    int watchFds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The watchdog blocks on its end; the handler never does on its own.
    if (::pipe2(watchFds, O_CLOEXEC) != 0
        || ::fcntl(watchFds[1], F_SETFL, ::fcntl(watchFds[1], F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    m_read = UniqueFd(fds[0]);
    m_watchRead = UniqueFd(watchFds[0]);
    // Kept open for the life of the process.
    g_writeFd = fds[1];
    g_watchWriteFd = watchFds[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_read.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(m_read.get(), &byte, 1) == 1) {
            {
                std::lock_guard lock(m_mutex);
                ++m_taken;
            }
            m_changed.notify_all();
            Q_EMIT received(byte);
        }
    });
    m_watchdog = std::thread([this] { watch(); });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    if (!m_watchdog.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    [[maybe_unused]] const ssize_t written = ::write(g_watchWriteFd, &kStop, 1);
    m_watchdog.join();
}

void TerminationSignals::watch()
{
    quint64 arrived = 0;
    for (;;) {
        unsigned char byte = kStop;
        const ssize_t got = ::read(m_watchRead.get(), &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || byte == kStop)
            return;
        ++arrived;
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, m_answerWithin,
                               [&] { return m_stopping || m_taken >= arrived; })) {
            if (m_stopping)
                return;
            continue;
        }
        lock.unlock();
        if (m_unanswered)
            m_unanswered(byte);
    }
}

} // namespace velliper

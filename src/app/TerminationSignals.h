#pragma once

#include "foundation/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velliper {

// Turns SIGTERM, SIGINT and SIGHUP into `received` on the main thread (through a self-pipe), so
// that the application shuts down as it does on "退出". A main thread that has not taken a signal
// within `answerWithin` (held by a window that takes long to come, or by a bus that never
// answers) cannot begin that way out: `unanswered` then runs on a watchdog thread of this object,
// which the handler wakes through a second pipe (the handler only writes to the pipes). It is
// meant to end the process, unless another way out is under way (one that began before the
// signal, or after the main thread's event loop ended, which takes no more signals).
//
// One instance per process, made and destroyed on the main thread; the destructor stops the
// watchdog (waiting for an `unanswered` under way). Nothing throws.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    using Unanswered = std::function<void(int signalNumber)>;
    static constexpr std::chrono::milliseconds kAnswerWithin {3000};

    explicit TerminationSignals(Unanswered unanswered = {},
                                std::chrono::milliseconds answerWithin = kAnswerWithin,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void watch();

    UniqueFd m_read;
    UniqueFd m_watchRead;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Unanswered m_unanswered;
    std::chrono::milliseconds m_answerWithin;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    quint64 m_taken = 0; // signals the main thread has taken
    bool m_stopping = false;
    std::thread m_watchdog;
};

} // namespace velliper

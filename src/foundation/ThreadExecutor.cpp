#include "foundation/ThreadExecutor.h"

#include "foundation/EscapedErrors.h"
#include "foundation/Logging.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <vector>

namespace velliper {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// Qt timers take an int of milliseconds; a farther deadline is reached in steps.
constexpr std::chrono::milliseconds kLongestTimer = std::chrono::hours(1);
std::atomic<std::chrono::microseconds::rep> stopWakeDelayForTesting {0};

} // namespace

struct ThreadExecutor::State
{
    struct Job
    {
        Clock::time_point due;
        quint64 sequence;
        std::function<void()> work;
        std::shared_ptr<DispatchWorkItem> item;
    };

    // The object on the thread that wakes it: posted wake events and the deadline timer. Jobs
    // travel through the mutex-guarded heap, never inside Qt events, so every hand-over is
    // ordered by a lock the race detector sees.
    class Context : public QObject
    {
    public:
        explicit Context(State* state)
            : m_state(state)
        { }

        bool event(QEvent* event) override
        {
            if (event->type() == kWakeEvent) {
                m_state->runDue(true);
                return true;
            }
            return QObject::event(event);
        }

    protected:
        void timerEvent(QTimerEvent* event) override
        {
            if (event->timerId() == m_state->timerId) {
                killTimer(m_state->timerId);
                m_state->timerId = 0;
                m_state->runDue(false);
                return;
            }
            QObject::timerEvent(event);
        }

    private:
        State* m_state;
    };

    static bool later(const Job& a, const Job& b)
    {
        return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }

    explicit State(QString name)
        : name(std::move(name))
    { }

    void run();
    void runDue(bool fromWake);
    void armAfterRun();
    void wake();

    const QString name;

    std::mutex mutex;
    std::vector<Job> jobs; // heap ordered by (due, sequence)
    quint64 nextSequence = 0;
    // A wake event is posted or about to be: whoever sets it posts one, and only that event's
    // arrival clears it. The thread never leaves while it is set, or the poster would post to a
    // destroyed context.
    bool wakePending = false;
    bool stopping = false;

    std::condition_variable readyChanged;
    bool ready = false; // the loop and the context exist

    // Thread-only state.
    Context* context = nullptr;
    QEventLoop* loop = nullptr;
    int timerId = 0;
    Clock::time_point timerDue {};
    bool running = false; // a job is running (a nested event loop must not start the next)
};

void ThreadExecutor::State::wake()
{
    // `context` is set before the constructor returns and lives until the thread stops.
    QCoreApplication::postEvent(context, new QEvent(kWakeEvent));
}

void ThreadExecutor::State::run()
{
    QThread::currentThread()->setObjectName(name);
    QEventLoop eventLoop; // creates the thread's event dispatcher (and its GMainContext)
    Context owner(this);
    loop = &eventLoop;
    {
        std::lock_guard lock(mutex);
        context = &owner;
        ready = true;
    }
    readyChanged.notify_all();

    eventLoop.exec();

    // Stopped: what is still queued was delayed. Its captures are released here, on the thread.
    std::vector<Job> dropped;
    {
        std::lock_guard lock(mutex);
        dropped.swap(jobs);
    }
    dropped.clear();
    if (timerId != 0)
        owner.killTimer(timerId);
    while (!owner.children().isEmpty())
        delete owner.children().constLast();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop = nullptr;
    // `owner` goes with this frame; the wake events still posted to it are removed by Qt.
}

void ThreadExecutor::State::runDue(bool fromWake)
{
    if (running) {
        // A nested event loop inside a job: this wake-up is used up, and the outer run, once its
        // job returns, wakes the thread again for whatever is due.
        if (fromWake) {
            std::lock_guard lock(mutex);
            wakePending = false;
        }
        return;
    }
    running = true;
    quint64 snapshot;
    {
        std::lock_guard lock(mutex);
        if (fromWake)
            wakePending = false;
        snapshot = nextSequence;
    }
    // Only the work posted before this run started: Qt's own events get their turn in between.
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex);
            if (jobs.empty() || jobs.front().due > Clock::now())
                break;
            if (jobs.front().sequence >= snapshot && !stopping)
                break;
            std::pop_heap(jobs.begin(), jobs.end(), later);
            job = std::move(jobs.back());
            jobs.pop_back();
        }
        if (!job.item || !job.item->isCancelled()) {
            try {
                job.work();
            } catch (...) {
                reportEscapedError(lcExecutor(), name, std::current_exception());
            }
        }
    }
    running = false;
    armAfterRun();
}

void ThreadExecutor::State::armAfterRun()
{
    bool stopNow = false;
    bool wakeNow = false;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard lock(mutex);
        const bool due = !jobs.empty() && jobs.front().due <= Clock::now();
        if (stopping && !due) {
            stopNow = !wakePending; // else its event is still to come, and ends the loop
        } else if (due) {
            wakeNow = !wakePending;
            wakePending = true;
        } else if (!jobs.empty()) {
            next = jobs.front().due;
        }
    }
    if (stopNow) {
        loop->exit();
        return;
    }
    if (wakeNow)
        wake();
    if (!next || (timerId != 0 && timerDue == *next))
        return;
    if (timerId != 0)
        context->killTimer(timerId);
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    timerId = context->startTimer(
        std::clamp(remaining, std::chrono::milliseconds(0), kLongestTimer), Qt::PreciseTimer);
    timerDue = *next;
}

ThreadExecutor::ThreadExecutor(QString name)
    : m_name(name)
    , m_state(std::make_shared<State>(std::move(name)))
{
    if (!QCoreApplication::instance())
        qFatal("ThreadExecutor %s: a QCoreApplication must exist first", qPrintable(m_name));
    m_thread = std::thread([state = m_state] { state->run(); });
    m_threadId = m_thread.get_id();
    // Thread names are limited to 15 bytes; the tail of a dotted name is the useful part.
    const QByteArray systemName = m_name.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), systemName.constData());
    std::unique_lock lock(m_state->mutex);
    m_state->readyChanged.wait(lock, [this] { return m_state->ready; });
}

ThreadExecutor::~ThreadExecutor()
{
    bool wakeNow = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        wakeNow = !m_state->wakePending;
        m_state->wakePending = true;
    }
    if (const auto delay = stopWakeDelayForTesting.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    if (wakeNow)
        m_state->wake();
    if (isCurrent())
        m_thread.detach(); // destroyed by its own work: the thread stops when that work returns
    else
        m_thread.join();
}

void ThreadExecutor::setStopWakeDelayForTesting(std::chrono::microseconds delay)
{
    stopWakeDelayForTesting = delay.count();
}

QObject* ThreadExecutor::context() const noexcept
{
    return m_state->context;
}

void ThreadExecutor::post(std::function<void()> work)
{
    enqueue(Clock::now(), std::move(work), nullptr);
}

std::shared_ptr<DispatchWorkItem> ThreadExecutor::postAt(Clock::time_point due,
                                                         std::function<void()> work)
{
    auto item = std::make_shared<DispatchWorkItem>();
    enqueue(due, std::move(work), item);
    return item;
}

void ThreadExecutor::enqueue(Clock::time_point due, std::function<void()> work,
                             std::shared_ptr<DispatchWorkItem> item)
{
    bool wakeNow = false;
    {
        std::lock_guard lock(m_state->mutex);
        auto& jobs = m_state->jobs;
        jobs.push_back(State::Job {due, m_state->nextSequence++, std::move(work), std::move(item)});
        std::push_heap(jobs.begin(), jobs.end(), State::later);
        wakeNow = !m_state->wakePending;
        m_state->wakePending = true;
    }
    if (wakeNow)
        m_state->wake();
}

} // namespace velliper

/*
 * Runs closures one at a time on a dedicated thread, in order of due time. Both asyncAfter()
 * overloads and async() end in enqueue(), which pushes a job onto a mutex-guarded heap and wakes
 * the loop in State::run(). The thread shares ownership of State, so the loop can outlive the
 * SerialQueue object. Destruction sets `stopping`; the loop still runs jobs already due and then
 * returns.
 */
#include "foundation/SerialQueue.h"

#include "foundation/Error.h"
#include "foundation/Logging.h"

#include <algorithm>
#include <pthread.h>
#include <vector>

namespace velliper {

namespace {

// Passed as the heap's "less", this puts the earliest job at the front. The sequence breaks ties:
// jobs (10 ms, 0), (5 ms, 1), (5 ms, 2) run as 1, 2, 0.
bool laterThan(const auto& a, const auto& b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

} // namespace

struct SerialQueue::State
{
    struct Job
    {
        Clock::time_point due;
        quint64 sequence;
        std::function<void()> work;
        std::shared_ptr<DispatchWorkItem> item;
    };

    explicit State(QString label)
        : label(std::move(label))
    { }

    void run();

    const QString label;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Job> jobs; // heap ordered by (due, sequence)
    quint64 nextSequence = 0;
    bool stopping = false;
};

SerialQueue::SerialQueue(QString label)
    : m_label(label)
    , m_state(std::make_shared<State>(std::move(label)))
{
    // Captures the shared state, not `this`, because a job may destroy the queue while run() is
    // still on the stack.
    m_thread = std::thread([state = m_state] { state->run(); });
    m_threadId.store(m_thread.get_id());
    // Thread names are limited to 15 bytes; the tail of a dotted label is the useful part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    // A job that drops the last reference to its queue runs this on the queue's own thread, where
    // join() would fail with a deadlock error.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

bool SerialQueue::isCurrent() const noexcept
{
    return m_threadId.load() == std::this_thread::get_id();
}

void SerialQueue::async(std::function<void()> work)
{
    enqueue(Clock::now(), std::move(work), nullptr);
}

std::shared_ptr<DispatchWorkItem> SerialQueue::asyncAfter(std::chrono::nanoseconds delay,
                                                          std::function<void()> work)
{
    auto item = std::make_shared<DispatchWorkItem>();
    // Saturates: a delay meant as "practically never" must not wrap around to "now".
    const auto now = Clock::now();
    // Zero and negative delays keep this value and are due at once.
    auto due = now;
    if (delay >= Clock::time_point::max() - now)
        due = Clock::time_point::max();
    else if (delay > std::chrono::nanoseconds::zero())
        due = now + delay;
    enqueue(due, std::move(work), item);
    return item;
}

std::shared_ptr<DispatchWorkItem> SerialQueue::asyncAfter(double seconds,
                                                          std::function<void()> work)
{
    using std::chrono::nanoseconds;
    // About 9.2e9 seconds; converting anything larger to nanoseconds would overflow. A value of
    // 1.5 becomes 1,500,000,000 ns.
    const double longest = std::chrono::duration<double>(nanoseconds::max()).count();
    nanoseconds delay = nanoseconds::zero(); // also for NaN
    if (seconds >= longest)
        delay = nanoseconds::max();
    else if (seconds > 0)
        delay = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
    return asyncAfter(delay, std::move(work));
}

void SerialQueue::enqueue(Clock::time_point due, std::function<void()> work,
                          std::shared_ptr<DispatchWorkItem> item)
{
    {
        std::lock_guard lock(m_state->mutex);
        auto& jobs = m_state->jobs;
        jobs.push_back(State::Job {due, m_state->nextSequence++, std::move(work), std::move(item)});
        std::push_heap(jobs.begin(), jobs.end(),
                       [](const State::Job& a, const State::Job& b) { return laterThan(a, b); });
    }
    // One waiter is enough, since only the queue's thread waits on this condition.
    m_state->wake.notify_one();
}

void SerialQueue::State::run()
{
    const auto order = [](const Job& a, const Job& b) { return laterThan(a, b); };
    std::unique_lock lock(mutex);
    for (;;) {
        if (jobs.empty()) {
            if (stopping)
                return;
            wake.wait(lock);
            continue;
        }
        // A copy: the heap may reallocate while this thread waits.
        const Clock::time_point due = jobs.front().due;
        if (due > Clock::now()) {
            if (stopping)
                return; // delayed work is dropped when the queue goes away
            // Also wakes early for a new job or a stop, so the loop looks at the front again
            // instead of assuming this job is due.
            wake.wait_until(lock, due);
            continue;
        }
        std::pop_heap(jobs.begin(), jobs.end(), order);
        Job job = std::move(jobs.back());
        jobs.pop_back();
        // Work runs unlocked so that it can enqueue more jobs on this queue.
        lock.unlock();
        // Cancellation is checked once, just before the call; cancelling later does not interrupt
        // the work.
        if (!job.item || !job.item->isCancelled()) {
            try {
                job.work();
            } catch (const std::exception& error) {
                qCWarning(logCategory("SerialQueue")) << "[SerialQueue] work.threw label=" << label
                                                      << "error=" << describeDiagnosticError(error);
            } catch (...) {
                qCWarning(logCategory("SerialQueue")) << "[SerialQueue] work.threw label=" << label;
            }
        }
        // Destroys the closure and its captures before relocking, as their destructors may call
        // back into the queue and need the mutex.
        job = {};
        lock.lock();
    }
}

} // namespace velliper

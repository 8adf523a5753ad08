#include "foundation/SerialQueue.h"

#include "foundation/Error.h"
#include "foundation/Logging.h"

#include <algorithm>
#include <pthread.h>

namespace velliper {

namespace {

bool laterThan(const auto& a, const auto& b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

} // namespace

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    m_threadId.store(m_thread.get_id());
    // Thread names are limited to 15 bytes; the tail of a dotted label is the useful part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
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
    enqueue(Clock::now() + std::max(delay, std::chrono::nanoseconds::zero()), std::move(work),
            item);
    return item;
}

std::shared_ptr<DispatchWorkItem> SerialQueue::asyncAfter(double seconds,
                                                          std::function<void()> work)
{
    return asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::duration<double>(std::max(seconds, 0.0))),
                      std::move(work));
}

void SerialQueue::enqueue(Clock::time_point due, std::function<void()> work,
                          std::shared_ptr<DispatchWorkItem> item)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job {due, m_nextSequence++, std::move(work), std::move(item)});
        std::push_heap(m_jobs.begin(), m_jobs.end(),
                       [](const Job& a, const Job& b) { return laterThan(a, b); });
    }
    m_wake.notify_one();
}

void SerialQueue::run()
{
    const auto order = [](const Job& a, const Job& b) { return laterThan(a, b); };
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping)
                return;
            m_wake.wait(lock);
            continue;
        }
        // A copy: the heap may reallocate while this thread waits.
        const Clock::time_point due = m_jobs.front().due;
        if (due > Clock::now()) {
            if (m_stopping)
                return; // delayed work is dropped when the queue goes away
            m_wake.wait_until(lock, due);
            continue;
        }
        std::pop_heap(m_jobs.begin(), m_jobs.end(), order);
        Job job = std::move(m_jobs.back());
        m_jobs.pop_back();
        lock.unlock();
        if (!job.item || !job.item->isCancelled()) {
            try {
                job.work();
            } catch (const std::exception& error) {
                qCWarning(logCategory("SerialQueue"))
                    << "[SerialQueue] work.threw label=" << m_label
                    << "error=" << describeDiagnosticError(error);
            } catch (...) {
                qCWarning(logCategory("SerialQueue"))
                    << "[SerialQueue] work.threw label=" << m_label;
            }
        }
        job = {};
        lock.lock();
    }
}

} // namespace velliper

/*
 * Owns the thread on which sockets and workers live, and tears it down in order: workers first,
 * then the context object, then the event loop.
 */
#include "speech/ASRStreamThread.h"

using namespace Qt::StringLiterals;

namespace velliper {

ASRStreamThread& ASRStreamThread::shared()
{
    static ASRStreamThread holder;
    return holder;
}

ASRStreamThread::ASRStreamThread()
{
    m_thread.setObjectName(u"com.norvessa.velliper.mac.asr-stream"_s);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

ASRStreamThread::~ASRStreamThread()
{
    // Qt objects must be deleted on their own thread, so this waits for the deletions there before
    // quit() ends the event loop.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            std::set<QObject*> workers;
            {
                // Works on a copy, as each worker's destructor calls remove(), which takes this
                // mutex and alters the set.
                std::lock_guard lock(m_mutex);
                workers = m_workers;
            }
            for (QObject* worker : workers)
                delete worker;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ASRStreamThread::add(QObject* worker)
{
    std::lock_guard lock(m_mutex);
    m_workers.insert(worker);
}

void ASRStreamThread::remove(QObject* worker)
{
    std::lock_guard lock(m_mutex);
    m_workers.erase(worker);
}

} // namespace velliper

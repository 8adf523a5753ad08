#include "speech/ASRStreamThread.h"

namespace velliper {

ASRStreamThread& ASRStreamThread::instance()
{
    static ASRStreamThread holder;
    return holder;
}

ASRStreamThread::ASRStreamThread()
{
    m_thread.setObjectName(QStringLiteral("com.norvessa.velliper.mac.asr-stream"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

ASRStreamThread::~ASRStreamThread()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            std::set<QObject*> workers;
            {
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

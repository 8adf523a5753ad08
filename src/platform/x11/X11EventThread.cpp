/*
 * Work crosses to the thread as queued calls on a context object that lives there, so the thread's
 * event loop runs it in posting order.
 */
#include "platform/x11/X11EventThread.h"

#include <QMetaObject>

namespace velliper::x11 {

X11EventThread::X11EventThread(const QString& name)
    : m_thread(std::make_unique<QThread>())
    , m_context(std::make_unique<QObject>())
{
    m_thread->setObjectName(name);
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

X11EventThread::~X11EventThread()
{
    // The context and its children (notifiers) are destroyed on the thread before it ends.
    QObject* context = m_context.release();
    // Queued behind work already posted, which still runs first. Destroying the object on its own
    // thread would deadlock here.
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool X11EventThread::isCurrent() const
{
    return QThread::currentThread() == m_thread.get();
}

void X11EventThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

} // namespace velliper::x11

#include "foundation/MainThread.h"

#include <QTimer>

namespace velliper {

bool isMainThread() noexcept
{
    const auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void dispatchToMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void dispatchToMainAfter(double seconds, std::function<void()> work)
{
    const int ms = seconds <= 0 ? 0 : int(seconds * 1000.0 + 0.5);
    dispatchToMain([ms, work = std::move(work)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(work));
    });
}

} // namespace velliper

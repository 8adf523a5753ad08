#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace velliper::x11 {

// A named thread with a Qt event loop that owns one X connection: work posted to it runs there in
// order, and socket notifiers created there watch the connection. Any thread may post; sync()
// called on the thread itself runs inline. Destruction runs nothing more and joins the thread.
class X11EventThread
{
public:
    explicit X11EventThread(const QString& name);
    ~X11EventThread();
    X11EventThread(const X11EventThread&) = delete;
    X11EventThread& operator=(const X11EventThread&) = delete;

    bool isCurrent() const;
    // An object living on the thread, as the parent of what the thread owns.
    QObject* context() const { return m_context.get(); }

    void post(std::function<void()> work);

    // Runs `work` on the thread and waits for its result; exceptions reach the caller.
    template<typename F>
    auto sync(F&& work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if (isCurrent())
            return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto future = task.get_future();
        post([&task] { task(); });
        return future.get();
    }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context;
};

} // namespace velliper::x11

#pragma once

#include "foundation/ThreadExecutor.h"
#include "foundation/UniqueHandle.h"
#include "platform/AccessibilityBackend.h"
#include "platform/atspi/AccessibilityBusProbe.h"

#include <QString>

#include <atomic>
#include <atspi/atspi.h>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace velliper {

using DBusMessagePtr = UniqueHandle<DBusMessage, dbus_message_unref>;

// Owns one GObject reference.
template<typename T>
using GObjectPtr = UniqueHandle<T, g_object_unref>;

// The process's one connection to the accessibility bus and the thread that owns it.
//
// libatspi keeps global state, so it is used only on this executor's thread ("com.norvessa.
// velliper.mac.atspi"), whose Qt event loop runs on a GLib main context of its own: libatspi is
// attached to that context, and its events are dispatched there. run() executes work on the
// thread while the caller waits; every other member is called on the thread only. Lives until the
// application object is destroyed, which stops the thread; run() then does nothing and gives a
// default value, and post() drops its work. That stop waits at most kStopWait for the thread: one
// still busy then (a request waiting for its answer) is left running until the process ends; one
// whose end has begun by then is waited for.
class AtspiConnection
{
public:
    // Facts of one application on the bus, keyed by its bus name.
    struct Application
    {
        std::optional<qint32> processId;
        std::optional<QString> name;
        std::optional<QString> toolkit;
        bool isThisProcess = false;
        std::chrono::steady_clock::time_point hungUntil {};
        // libatspi's record, whose connection is adopted; a weak pointer, cleared when it goes.
        AtspiApplication* handle = nullptr;
        // The connection last moved to this thread's context.
        const DBusConnection* adoptedBus = nullptr;
    };

    static AtspiConnection& shared();
    static constexpr std::chrono::milliseconds kStopWait {2000};

    bool isCurrentThread() const;

    // Runs `work` on the thread and waits for it; inline when already there.
    template<typename F>
    auto run(F&& work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        std::shared_ptr<ThreadExecutor> executor = liveExecutor();
        if (!executor) {
            if constexpr (!std::is_void_v<R>)
                return R {};
            else
                return;
        }
        const MainThreadWait waiting(*this);
        return executor->sync(std::forward<F>(work));
    }
    // Queues `work` to the thread; dropped when the thread has stopped.
    void post(std::function<void()> work);
    // The parent of QObjects living on the thread (called there); null once stopped.
    QObject* threadContext() const;

    // Connects to the bus and starts following the focus, once; false when the bus cannot be
    // reached (then again at the next call, logged the first time only). Whether the bus answers
    // is asked first, within AccessibilityBusCheck::kTimeout: libatspi would wait for it without a
    // bound. A bus that took the connection and did not answer or closed it (or was found silent
    // at launch) is no longer asked by the calls: the connection asks it on its own, on this
    // thread, after a back-off (kFirstBusBackoff, doubled after every asking without an answer up
    // to kLongestBusBackoff), never while the main thread waits for this thread, and starts once
    // it answers, with the trust asked again.
    bool ensureStarted();
    static constexpr std::chrono::milliseconds kFirstBusBackoff {5000};
    static constexpr std::chrono::milliseconds kLongestBusBackoff {60000};
    // The back-off of the askings above (tests shorten it).
    void setBusBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // Every request waits at most this long.
    void setCallTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds callTimeout() const { return m_callTimeout; }
    void setHungBackoff(std::chrono::milliseconds backoff) { m_hungBackoff = backoff; }

    // The element that last gained the focus by the events, if it has not lost it since.
    AtspiAccessible* lastFocused() const { return m_focused.get(); }

    Application& application(AtspiAccessible* object);
    // Whether requests to the object's application are refused now (hung, or this process).
    bool isBlocked(AtspiAccessible* object);

    // One libatspi request `call(GError**)` to the object's application: its value, or nothing
    // (with the reason in `error`) when it failed, timed out or the application is blocked. A
    // request that runs into the time-out marks the application hung.
    template<typename Call>
    auto request(AtspiAccessible* object, Call&& call, AccessibilityError* error = nullptr)
        -> std::optional<std::invoke_result_t<Call, GError**>>
    {
        if (isBlocked(object)) {
            if (error)
                *error = AccessibilityError::CannotComplete;
            return std::nullopt;
        }
        GError* failure = nullptr;
        const auto started = std::chrono::steady_clock::now();
        auto value = call(&failure);
        if (!failure)
            return value;
        const AccessibilityError reason = noteFailure(object, failure, started);
        if (error)
            *error = reason;
        return std::nullopt;
    }

    // A method call on the object: interface, method and its string arguments.
    struct Call
    {
        const char* interface;
        const char* method;
        std::vector<const char*> arguments;
    };
    // Calls to the object's application sent together, so that they cost one round trip instead
    // of one each; their replies in order, null for a call that failed or was refused unsent (the
    // application blocked). Calls that run into the time-out mark the application hung.
    std::vector<DBusMessagePtr> callTogether(AtspiAccessible* object,
                                             const std::vector<Call>& calls);

    // Marks the object's application hung when a request without an error report took the
    // whole time-out (libatspi hides the errors of a few calls, the state set's among them).
    void noteDuration(AtspiAccessible* object, std::chrono::steady_clock::time_point started);

    // A new element value holding a reference of its own to `object` (borrowed here).
    AccessibleElement wrap(AtspiAccessible* object);
    // The object an element of this backend refers to; null for an element of another backend.
    static AtspiAccessible* unwrap(const AccessibleElement& element);

private:
    // Marks the main thread as waiting on this thread while it lives there: that thread then
    // dispatches nothing.
    class MainThreadWait
    {
    public:
        explicit MainThreadWait(AtspiConnection& connection);
        ~MainThreadWait();
        MainThreadWait(const MainThreadWait&) = delete;
        MainThreadWait& operator=(const MainThreadWait&) = delete;

    private:
        std::atomic<int>* m_count = nullptr;
    };

    AtspiConnection();
    std::shared_ptr<ThreadExecutor> liveExecutor() const;
    void stop();
    bool start(bool retrying);
    bool busAnswers(bool retrying);
    void noteMissedBus(AccessibilityBusProbe::Answer answer);
    std::chrono::milliseconds busWait() const;
    void scheduleBusRetry(std::chrono::steady_clock::time_point due);
    void noteNoBus();
    AccessibilityError noteFailure(AtspiAccessible* object, GError* failure,
                                   std::chrono::steady_clock::time_point started);
    static void onFocusEvent(AtspiEvent* event, void* self);
    Application& noteApplication(AtspiAccessible* object);
    void adoptConnections();
    void adoptConnection(Application& application);
    // Runs `move` (a change of the main contexts libatspi's connections are set up with) while
    // the main thread dispatches nothing.
    void whileMainThreadIdle(const std::function<void()>& move);

    mutable std::mutex m_executorMutex;
    std::shared_ptr<ThreadExecutor> m_executor; // null once stopped
    bool m_started = false;
    bool m_noBusReported = false;
    // The bus took a connection without answering or closed it: asked on the back-off since.
    bool m_busRetrying = false;
    // Askings since then that found no answer, and the last one's time and answer.
    int m_busMisses = 0;
    std::chrono::steady_clock::time_point m_busMissedAt {};
    AccessibilityBusProbe::Answer m_busAnswer = AccessibilityBusProbe::Answer::Unreachable;
    std::shared_ptr<DispatchWorkItem> m_busRetry;
    std::chrono::milliseconds m_firstBusBackoff {kFirstBusBackoff};
    std::chrono::milliseconds m_longestBusBackoff {kLongestBusBackoff};
    std::chrono::milliseconds m_callTimeout {500};
    std::chrono::milliseconds m_hungBackoff {3000};
    GObjectPtr<AtspiEventListener> m_listener;
    GObjectPtr<AtspiAccessible> m_focused;
    std::map<QString, Application> m_applications;
    GMainContext* m_context = nullptr;
    GSource* m_adopter = nullptr;
    std::atomic<int> m_mainThreadWaits {0};
};

} // namespace velliper

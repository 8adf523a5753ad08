#include "platform/atspi/AtspiConnection.h"

#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "platform/atspi/AccessibilityBusCheck.h"
#include "platform/atspi/AtspiTrust.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

AtspiConnection* g_instance = nullptr;

// What an element value keeps: one reference, released on the connection's thread, because
// releasing the last one changes libatspi's tables.
class AtspiHandle final : public AccessibleElement::Handle
{
public:
    explicit AtspiHandle(AtspiAccessible* object)
        : m_object(object)
    { }
    ~AtspiHandle() override
    {
        AtspiAccessible* object = m_object;
        AtspiConnection& connection = AtspiConnection::shared();
        if (connection.isCurrentThread())
            g_object_unref(object);
        else
            connection.post([object] { g_object_unref(object); });
    }
    AtspiAccessible* object() const { return m_object; }

private:
    AtspiAccessible* m_object;
};

QString busNameOf(AtspiAccessible* object)
{
    const AtspiObject* base = ATSPI_OBJECT(object);
    return base->app && base->app->bus_name ? QString::fromUtf8(base->app->bus_name) : QString();
}

// libatspi's own warning of a connection it could not make (its log domain is "dbind"), dropped
// while `call` runs.
template<typename F>
auto withoutLibatspiWarnings(F&& call)
{
    const guint handler = g_log_set_handler(
        "dbind", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
        nullptr);
    auto result = call();
    g_log_remove_handler("dbind", handler);
    return result;
}

const char* busAnswerName(AccessibilityBusProbe::Answer answer)
{
    switch (answer) {
    case AccessibilityBusProbe::Answer::Silent:
        return "silent";
    case AccessibilityBusProbe::Answer::Refused:
        return "refused";
    case AccessibilityBusProbe::Answer::Answered:
        return "answered";
    case AccessibilityBusProbe::Answer::Unreachable:
        break;
    }
    return "unreachable";
}

QString busAnswerText(AccessibilityBusProbe::Answer answer)
{
    switch (answer) {
    case AccessibilityBusProbe::Answer::Silent:
        return u"it took the connection and did not answer within %1 ms"_s.arg(
            AccessibilityBusCheck::kTimeout.count());
    case AccessibilityBusProbe::Answer::Refused:
        return u"it took the connection and closed it"_s;
    case AccessibilityBusProbe::Answer::Answered:
    case AccessibilityBusProbe::Answer::Unreachable:
        break;
    }
    return u"none could be reached"_s;
}

// Runs before every wait of the thread's main loop and waits for nothing itself.
struct AdopterSource
{
    GSource base;
    AtspiConnection* connection;
};

} // namespace

AtspiConnection& AtspiConnection::shared()
{
    // Created once and never destroyed: element values may outlive every backend.
    static AtspiConnection* connection = [] {
        g_instance = new AtspiConnection;
        qAddPostRoutine([] { g_instance->stop(); });
        return g_instance;
    }();
    return *connection;
}

AtspiConnection::AtspiConnection()
    : m_executor(std::make_shared<ThreadExecutor>(u"com.norvessa.velliper.mac.atspi"_s))
{
    if (AccessibilityBusCheck::silentAtLaunch()) {
        m_busRetrying = true;
        m_busMisses = 1;
        m_busMissedAt = std::chrono::steady_clock::now();
        m_busAnswer = AccessibilityBusProbe::Answer::Silent;
        m_executor->post([this] { scheduleBusRetry(m_busMissedAt + busWait()); });
    }
}

std::shared_ptr<ThreadExecutor> AtspiConnection::liveExecutor() const
{
    std::lock_guard lock(m_executorMutex);
    return m_executor;
}

bool AtspiConnection::isCurrentThread() const
{
    const auto executor = liveExecutor();
    return executor && executor->isCurrent();
}

void AtspiConnection::stop()
{
    std::shared_ptr<ThreadExecutor> executor;
    {
        std::lock_guard lock(m_executorMutex);
        executor = std::exchange(m_executor, nullptr);
    }
    if (!executor)
        return;
    // The thread may be inside a request that waits long for its answer (libatspi gives some of
    // them no deadline): the way out waits for it a short while only, and otherwise leaves it
    // behind, running, until the process ends.
    struct Stopping
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool abandoned = false;
    };
    const auto stopping = std::make_shared<Stopping>();
    const MainThreadWait waiting(*this);
    std::thread([this, executor = std::move(executor), stopping]() mutable {
        executor->sync([this] {
            if (m_adopter) {
                g_source_destroy(m_adopter);
                g_source_unref(m_adopter);
                m_adopter = nullptr;
            }
            if (m_listener) {
                atspi_event_listener_deregister(m_listener.get(), "object:state-changed:focused",
                                                nullptr);
                m_listener.reset();
            }
            m_focused.reset();
        });
        // Settled under the lock: the way out either gave up before the thread's end began, or
        // waits for it to finish, never goes on beside it.
        std::lock_guard lock(stopping->mutex);
        if (stopping->abandoned) {
            // Its end would now come during the process's own: left as it is.
            static auto* leftBehind = new std::vector<std::shared_ptr<ThreadExecutor>>;
            leftBehind->push_back(std::move(executor));
            return;
        }
        // Destroying the executor runs the releases already posted and stops its thread, which
        // has no request left by now.
        executor.reset();
        stopping->done = true;
        stopping->ended.notify_all();
    }).detach();
    std::unique_lock lock(stopping->mutex);
    if (!stopping->ended.wait_for(lock, kStopWait, [&] { return stopping->done; })) {
        stopping->abandoned = true;
        qCWarning(lcAccessibility) << "atspi.stop_abandoned waited_ms=" << kStopWait.count();
    }
}

void AtspiConnection::post(std::function<void()> work)
{
    if (const auto executor = liveExecutor())
        executor->post(std::move(work));
}

QObject* AtspiConnection::threadContext() const
{
    const auto executor = liveExecutor();
    return executor ? executor->context() : nullptr;
}

AtspiConnection::MainThreadWait::MainThreadWait(AtspiConnection& connection)
{
    if (isMainThread()) {
        m_count = &connection.m_mainThreadWaits;
        ++*m_count;
    }
}

AtspiConnection::MainThreadWait::~MainThreadWait()
{
    if (m_count)
        --*m_count;
}

void AtspiConnection::whileMainThreadIdle(const std::function<void()>& move)
{
    const bool held = runWhileMainThreadHeld(
        move, [this] { return m_mainThreadWaits.load() > 0; }, std::chrono::seconds(2));
    if (!held && m_mainThreadWaits.load() == 0 && QCoreApplication::instance())
        qCInfo(lcAccessibility) << "atspi.context_move reason=main_thread_unheld";
}

bool AtspiConnection::ensureStarted()
{
    return start(false);
}

bool AtspiConnection::start(bool retrying)
{
    if (m_started)
        return true;
    // Qt's GLib dispatcher gives this thread a main context of its own; without it nothing
    // would deliver libatspi's replies and events here.
    GMainContext* context = g_main_context_get_thread_default();
    if (!context) {
        qCWarning(lcAccessibility) << "atspi.start_failed reason=no_thread_context";
        return false;
    }
    if (!busAnswers(retrying))
        return false;
    // The slow part, asking the session bus for the accessibility bus and connecting to it,
    // before the main thread is held: atspi_init() then finds the connection made. Without one,
    // libatspi is left untouched: atspi_init() counts itself done even when it found no bus, and
    // every later call would then use the connection it does not have.
    // Once the missing bus was reported, libatspi does not say it again at every later attempt.
    const DBusConnection* bus
        = m_noBusReported ? withoutLibatspiWarnings(atspi_get_a11y_bus) : atspi_get_a11y_bus();
    if (!bus) {
        noteNoBus();
        return false;
    }
    // atspi_init() sets the connection up with the default main context, the main thread's:
    // moved here while that thread dispatched it, the dispatch would use what the move frees.
    // Should the bus go between the two calls, the failed start, which has made nothing but an
    // empty table, is undone, and the next start is a first one again.
    int status = 0;
    whileMainThreadIdle([&] {
        status = atspi_init();
        if (status <= 1)
            atspi_set_main_context(context);
        else
            atspi_exit();
    });
    if (status > 1) {
        noteNoBus();
        return false;
    }
    const bool afterNoBus = std::exchange(m_noBusReported, false);
    if (afterNoBus)
        qCInfo(lcAccessibility) << "atspi.started after_no_bus=true";
    m_context = context;
    static GSourceFuncs adopterFunctions
        = {[](GSource* source, gint* timeout) -> gboolean {
               *timeout = -1;
               reinterpret_cast<AdopterSource*>(source)->connection->adoptConnections();
               return FALSE;
           },
           [](GSource*) -> gboolean { return FALSE; },
           [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
           nullptr,
           nullptr,
           nullptr};
    m_adopter = g_source_new(&adopterFunctions, sizeof(AdopterSource));
    reinterpret_cast<AdopterSource*>(m_adopter)->connection = this;
    g_source_attach(m_adopter, context);
    atspi_set_timeout(int(m_callTimeout.count()), 0);
    m_listener.reset(atspi_event_listener_new(&AtspiConnection::onFocusEvent, this, nullptr));
    GError* error = nullptr;
    if (!atspi_event_listener_register(m_listener.get(), "object:state-changed:focused", &error)) {
        qCWarning(lcAccessibility)
            << "atspi.focus_listener_failed error=" << (error ? error->message : "");
        g_clear_error(&error);
        m_listener.reset();
        return false;
    }
    m_started = true;
    // The trust was last read without the bus: read again, for the permissions and the hotword
    // learning that follow it.
    if (afterNoBus)
        AtspiTrust::shared().refresh();
    return true;
}

bool AtspiConnection::busAnswers(bool retrying)
{
    using Answer = AccessibilityBusProbe::Answer;
    if (m_busRetrying) {
        // Asked on the back-off only, so that work queued here does not wait for it.
        if (!retrying) {
            noteNoBus();
            return false;
        }
        // The main thread, waiting for this thread, would wait for the asking too.
        if (m_mainThreadWaits.load() > 0) {
            scheduleBusRetry(std::chrono::steady_clock::now());
            return false;
        }
    }
    const Answer answer = AccessibilityBusCheck::askAgain();
    if (answer == Answer::Answered) {
        m_busRetrying = false;
        m_busMisses = 0;
        if (m_busRetry)
            m_busRetry->cancel();
        return true;
    }
    // A bus that cannot be reached costs nothing to ask: libatspi's own start finds it missing.
    if (answer == Answer::Unreachable && !m_busRetrying)
        return true;
    noteMissedBus(answer);
    noteNoBus();
    return false;
}

void AtspiConnection::noteMissedBus(AccessibilityBusProbe::Answer answer)
{
    const bool wasRetrying = std::exchange(m_busRetrying, true);
    // Counted no further than the longest back-off needs.
    m_busMisses = wasRetrying ? std::min(m_busMisses + 1, 32) : 1;
    m_busMissedAt = std::chrono::steady_clock::now();
    const bool changed = !wasRetrying || answer != m_busAnswer;
    m_busAnswer = answer;
    // The first time, the missing bus's one warning says it.
    if (changed && m_noBusReported)
        qCInfo(lcAccessibility).noquote() << u"atspi.bus_asked answer=%1: %2"_s.arg(
            QLatin1String(busAnswerName(answer)), busAnswerText(answer));
    scheduleBusRetry(m_busMissedAt + busWait());
}

std::chrono::milliseconds AtspiConnection::busWait() const
{
    std::chrono::milliseconds wait = m_firstBusBackoff;
    for (int miss = 1; miss < m_busMisses && wait < m_longestBusBackoff; ++miss)
        wait *= 2;
    return std::min(wait, m_longestBusBackoff);
}

void AtspiConnection::scheduleBusRetry(std::chrono::steady_clock::time_point due)
{
    if (m_busRetry)
        m_busRetry->cancel();
    m_busRetry.reset();
    const auto executor = liveExecutor();
    if (!executor || !m_busRetrying)
        return;
    m_busRetry = executor->postAfter(due - std::chrono::steady_clock::now(), [this] {
        m_busRetry.reset();
        if (m_busRetrying)
            start(true);
    });
}

void AtspiConnection::setBusBackoff(std::chrono::milliseconds first,
                                    std::chrono::milliseconds longest)
{
    m_firstBusBackoff = first;
    m_longestBusBackoff = std::max(first, longest);
    if (m_busRetry)
        scheduleBusRetry(m_busMissedAt + busWait());
}

void AtspiConnection::noteNoBus()
{
    if (std::exchange(m_noBusReported, true))
        return;
    const QString reason = m_busRetrying ? u"; "_s + busAnswerText(m_busAnswer) : QString();
    qCWarning(lcAccessibility).noquote()
        << u"atspi.start_failed reason=no_bus: running without the accessibility bus (text is "
           "typed by keys, hotword learning waits until it answers)"_s
            + reason;
}

void AtspiConnection::setCallTimeout(std::chrono::milliseconds timeout)
{
    if (timeout == m_callTimeout)
        return;
    m_callTimeout = timeout;
    if (m_started)
        atspi_set_timeout(int(timeout.count()), 0);
}

void AtspiConnection::onFocusEvent(AtspiEvent* event, void* self)
{
    auto* connection = static_cast<AtspiConnection*>(self);
    if (event->source) {
        connection->noteApplication(event->source);
        if (event->detail1)
            connection->m_focused.reset(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
        else if (connection->m_focused.get() == event->source)
            connection->m_focused.reset();
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// libatspi attaches the direct connection it opens to an application to the default main
// context, which is the GUI thread's: that thread would then read the replies to this thread's
// requests (the request waits out its whole time-out) and run libatspi's handlers beside it.
// Every application's connection is moved to this thread's context as soon as it is seen, while
// the main thread dispatches nothing.
void AtspiConnection::adoptConnection(Application& application)
{
    AtspiApplication* handle = application.handle;
    if (!handle || !handle->bus || !m_context || handle->bus == application.adoptedBus)
        return;
    DBusConnection* bus = handle->bus;
    whileMainThreadIdle([&] { atspi_dbus_connection_setup_with_g_main(bus, m_context); });
    application.adoptedBus = bus;
}

void AtspiConnection::adoptConnections()
{
    for (auto& [name, application] : m_applications)
        adoptConnection(application);
}

AtspiConnection::Application& AtspiConnection::noteApplication(AtspiAccessible* object)
{
    Application& application = m_applications[busNameOf(object)];
    AtspiApplication* handle = ATSPI_OBJECT(object)->app;
    if (handle && application.handle != handle) {
        if (application.handle)
            g_object_remove_weak_pointer(G_OBJECT(application.handle),
                                         reinterpret_cast<gpointer*>(&application.handle));
        application.handle = handle;
        g_object_add_weak_pointer(G_OBJECT(handle),
                                  reinterpret_cast<gpointer*>(&application.handle));
    }
    adoptConnection(application);
    return application;
}

AtspiConnection::Application& AtspiConnection::application(AtspiAccessible* object)
{
    Application& application = noteApplication(object);
    if (!application.processId) {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(object, &error);
        if (!error) {
            application.processId = qint32(pid);
            application.isThisProcess = qint64(pid) == qint64(::getpid());
        }
        g_clear_error(&error);
    }
    return application;
}

bool AtspiConnection::isBlocked(AtspiAccessible* object)
{
    if (!object)
        return true;
    const Application& facts = application(object);
    return facts.isThisProcess || std::chrono::steady_clock::now() < facts.hungUntil;
}

AccessibilityError AtspiConnection::noteFailure(AtspiAccessible* object, GError* failure,
                                                std::chrono::steady_clock::time_point started)
{
    const QString message = QString::fromUtf8(failure->message ? failure->message : "");
    g_error_free(failure);
    // The reply time-out is the one failure that takes the whole time-out; libatspi reports it
    // in words that differ between its paths.
    if (std::chrono::steady_clock::now() - started >= m_callTimeout * 8 / 10) {
        noteDuration(object, started);
        return AccessibilityError::CannotComplete;
    }
    if (message.contains(QLatin1String("UnknownMethod"))
        || message.contains(QLatin1String("No such interface"))
        || message.contains(QLatin1String("not supported"), Qt::CaseInsensitive))
        return AccessibilityError::NotImplemented;
    if (message.contains(QLatin1String("UnknownObject"))
        || message.contains(QLatin1String("defunct"))
        || message.contains(QLatin1String("does not exist")))
        return AccessibilityError::InvalidElement;
    return AccessibilityError::Failure;
}

void AtspiConnection::noteDuration(AtspiAccessible* object,
                                   std::chrono::steady_clock::time_point started)
{
    if (std::chrono::steady_clock::now() - started < m_callTimeout * 8 / 10)
        return;
    application(object).hungUntil = std::chrono::steady_clock::now() + m_hungBackoff;
    qCInfo(lcAccessibility).noquote() << "atspi.application_hung bus=" + busNameOf(object);
}

std::vector<DBusMessagePtr> AtspiConnection::callTogether(AtspiAccessible* object,
                                                          const std::vector<Call>& calls)
{
    std::vector<DBusMessagePtr> replies(calls.size());
    const AtspiObject* base = ATSPI_OBJECT(object);
    if (isBlocked(object) || !base->app || !base->app->bus || !base->path)
        return replies;
    DBusConnection* bus = base->app->bus;
    const auto started = std::chrono::steady_clock::now();
    std::vector<DBusPendingCall*> pending(calls.size(), nullptr);
    for (size_t i = 0; i < calls.size(); ++i) {
        const DBusMessagePtr call(dbus_message_new_method_call(
            base->app->bus_name, base->path, calls[i].interface, calls[i].method));
        if (!call)
            continue;
        for (const char* argument : calls[i].arguments)
            dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
        if (!dbus_connection_send_with_reply(bus, call.get(), &pending[i],
                                             int(m_callTimeout.count())))
            pending[i] = nullptr;
    }
    // Each wait counts its time-out from its own start: once one call has gone unanswered, the
    // others, sent with it, are given up rather than waited for in turn.
    bool unanswered = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!pending[i])
            continue;
        if (unanswered && !dbus_pending_call_get_completed(pending[i])) {
            dbus_pending_call_cancel(pending[i]);
            dbus_pending_call_unref(pending[i]);
            continue;
        }
        dbus_pending_call_block(pending[i]);
        DBusMessagePtr reply(dbus_pending_call_steal_reply(pending[i]));
        dbus_pending_call_unref(pending[i]);
        if (!reply)
            continue;
        // Only libdbus's own time-out says the application is hung; an error it answered does not.
        if (dbus_message_is_error(reply.get(), DBUS_ERROR_NO_REPLY))
            unanswered = true;
        else if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
            replies[i] = std::move(reply);
    }
    if (unanswered)
        noteDuration(object, started);
    return replies;
}

AccessibleElement AtspiConnection::wrap(AtspiAccessible* object)
{
    const AtspiObject* base = ATSPI_OBJECT(object);
    return AccessibleElement(busNameOf(object), QString::fromUtf8(base->path ? base->path : ""),
                             std::make_shared<AtspiHandle>(ATSPI_ACCESSIBLE(g_object_ref(object))));
}

AtspiAccessible* AtspiConnection::unwrap(const AccessibleElement& element)
{
    const auto* handle = dynamic_cast<const AtspiHandle*>(element.handle());
    return handle ? handle->object() : nullptr;
}

} // namespace velliper

#include "speech/PulseAudioInputs.h"

#include "foundation/Logging.h"

#include <QCoreApplication>

#include <algorithm>

namespace velliper {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstRetry = 250ms;
constexpr std::chrono::milliseconds kLongestRetry = 2s;
// A server that takes a connection but never answers (stopped, hung) is left after this.
constexpr std::chrono::milliseconds kAttemptLimit = 5s;

PulseAudioInputs& self(void* pointer)
{
    return *static_cast<PulseAudioInputs*>(pointer);
}

} // namespace

PulseAudioInputs::PulseAudioInputs()
    : m_retryDelay(kFirstRetry)
{
    // Watchers are told on the GUI thread, also when a capture thread (which ends) made this.
    if (QCoreApplication* app = QCoreApplication::instance())
        m_notifier.moveToThread(app->thread());
    std::lock_guard loop(m_loop);
    connectNow(false);
}

PulseAudioInputs::~PulseAudioInputs()
{
    {
        std::lock_guard loop(m_loop);
        m_retry.reset();
        m_attemptLimit.reset();
        m_context.reset();
    }
    // m_loop's destructor then stops the thread before the rest goes.
}

PulseAudioInputs::State PulseAudioInputs::state(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_lock);
    if (m_state.reachable)
        return m_state;
    const quint64 attempts = m_attemptsEnded;
    lock.unlock();
    {
        std::lock_guard loop(m_loop);
        connectNow(true);
    }
    lock.lock();
    m_stateChanged.wait_for(lock, wait,
                            [&] { return m_state.reachable || m_attemptsEnded > attempts; });
    return m_state;
}

PulseAudioInputs::State PulseAudioInputs::lastKnown()
{
    std::lock_guard lock(m_lock);
    return m_state;
}

void PulseAudioInputs::watch(QObject* context, std::function<void()> changed)
{
    QObject::connect(&m_notifier, &PulseAudioInputsNotifier::changed, context,
                     [changed = std::move(changed)] { changed(); });
}

void PulseAudioInputs::connectNow(bool allowSpawn)
{
    if (m_context)
        return; // under way or standing
    m_retry.reset();
    m_listed = false;
    m_context = pulse::newContext(m_loop.api());
    if (!m_context) {
        connectionEnded();
        return;
    }
    pa_context_set_state_callback(m_context.get(), &PulseAudioInputs::onContextState, this);
    // The retries in the background never start a server; a reader's attempt may, as any
    // client's first connection does where the desktop spawns its server on demand.
    const auto flags = allowSpawn ? PA_CONTEXT_NOFLAGS : PA_CONTEXT_NOAUTOSPAWN;
    if (pa_context_connect(m_context.get(), nullptr, flags, nullptr) < 0) {
        connectionEnded();
        return;
    }
    m_attemptLimit.start(m_loop.api(), kAttemptLimit, [this] {
        if (!m_listed) {
            qCWarning(lcAudioInput(), "[AudioInput] sound server did not answer; connecting again");
            connectionEnded();
        }
    });
}

void PulseAudioInputs::connectionEnded()
{
    const bool wasListed = m_listed;
    m_context.reset();
    m_attemptLimit.reset();
    m_listing.reset();
    m_pendingAnswers = 0;
    m_listAgain = false;
    m_listed = false;
    if (wasListed) {
        qCInfo(lcAudioInput(), "[AudioInput] sound server connection lost; reconnecting");
        m_retryDelay = kFirstRetry;
    }
    publish(State {.gone = m_heardFrom}, true);
    m_retry.start(m_loop.api(), m_retryDelay, [this] { connectNow(false); });
    m_retryDelay = std::min(m_retryDelay * 2, kLongestRetry);
}

void PulseAudioInputs::onContextState(pa_context* context, void* pointer)
{
    PulseAudioInputs& inputs = self(pointer);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(context, &PulseAudioInputs::onServerEvent, pointer);
        pulse::release(pa_context_subscribe(
            context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        inputs.listAgain();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        inputs.connectionEnded();
        break;
    default:
        break;
    }
}

void PulseAudioInputs::onServerEvent(pa_context*, pa_subscription_event_type_t, uint32_t,
                                     void* pointer)
{
    // Any source or server event may change the inputs or the default: list them again.
    self(pointer).listAgain();
}

void PulseAudioInputs::listAgain()
{
    if (m_listing) {
        m_listAgain = true; // after the listing under way, whose answers may predate the event
        return;
    }
    m_listing = State {.reachable = true};
    m_pendingAnswers = 0;
    if (pa_operation* info
        = pa_context_get_server_info(m_context.get(), &PulseAudioInputs::onServerInfo, this)) {
        ++m_pendingAnswers;
        pulse::release(info);
    }
    if (pa_operation* sources
        = pa_context_get_source_info_list(m_context.get(), &PulseAudioInputs::onSourceInfo, this)) {
        ++m_pendingAnswers;
        pulse::release(sources);
    }
    if (m_pendingAnswers == 0)
        m_listing.reset(); // the connection is failing: its state callback follows
}

void PulseAudioInputs::onServerInfo(pa_context*, const pa_server_info* info, void* pointer)
{
    PulseAudioInputs& inputs = self(pointer);
    if (info && info->default_source_name && inputs.m_listing)
        inputs.m_listing->defaultSource = QString::fromUtf8(info->default_source_name);
    inputs.answered();
}

void PulseAudioInputs::onSourceInfo(pa_context*, const pa_source_info* info, int last,
                                    void* pointer)
{
    PulseAudioInputs& inputs = self(pointer);
    if (last != 0 || !info) {
        inputs.answered();
        return;
    }
    if (!inputs.m_listing || info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    // A jack the server knows to be empty (a headset socket with nothing in it) gives no voice.
    if (info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO)
        return;
    inputs.m_listing->inputs.append(
        {QString::fromUtf8(info->name),
         QString::fromUtf8(info->description ? info->description : info->name)});
}

void PulseAudioInputs::answered()
{
    if (!m_listing || --m_pendingAnswers > 0)
        return;
    const State listed = *std::exchange(m_listing, std::nullopt);
    const bool firstListing = !m_listed;
    if (firstListing) {
        m_listed = true;
        m_heardFrom = true;
        m_attemptLimit.reset();
        m_retryDelay = kFirstRetry;
    }
    publish(listed, firstListing);
    if (std::exchange(m_listAgain, false))
        listAgain();
}

void PulseAudioInputs::publish(const State& state, bool attemptEnded)
{
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        changed = !(state == m_state);
        m_state = state;
        if (attemptEnded)
            ++m_attemptsEnded;
    }
    m_stateChanged.notify_all();
    if (changed)
        QMetaObject::invokeMethod(&m_notifier, &PulseAudioInputsNotifier::changed,
                                  Qt::QueuedConnection);
}

} // namespace velliper

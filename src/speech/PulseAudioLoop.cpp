/*
 * Wraps libpulse's C handles in owners that undo their setup in the order libpulse needs.
 * Connections and timers are made on a running loop's API, and their callbacks arrive on the loop
 * thread with the loop locked. A thread in waitUntil() sleeps until such a callback signals, and
 * its deadline is itself a timer on that loop.
 */
#include "speech/PulseAudioLoop.h"

#include "foundation/Error.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace velliper::pulse {

MainLoop::MainLoop()
    : m_loop(pa_threaded_mainloop_new())
{
    // Named before it starts: a loop already running gets its name through a prctl on the thread
    // that asks, which would rename that thread (the GUI thread, the process's name) instead.
    if (m_loop)
        pa_threaded_mainloop_set_name(m_loop, "velliper-pulse");
    // A constructor that throws gets no destructor call, so a loop that was created but would not
    // start is freed here.
    if (!m_loop || pa_threaded_mainloop_start(m_loop) != 0) {
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
        throw Error(u"PulseAudioLoop"_s, 1, u"设备不可用，请重试"_s);
    }
    m_api = pa_threaded_mainloop_get_api(m_loop);
}

MainLoop::~MainLoop()
{
    // Stopping joins the loop thread, so the caller must not hold the lock here.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

bool MainLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    bool expired = false;
    Timer deadline;
    deadline.start(m_api, limit, [this, &expired] {
        expired = true;
        signal();
    });
    // The wait gives up the lock while it sleeps and may wake for an unrelated signal, so both
    // conditions are checked again each time.
    while (!done() && !expired)
        pa_threaded_mainloop_wait(m_loop);
    // Asked once more, so a condition met just as the deadline fired still counts. The timer is
    // destroyed before the local flag its callback refers to.
    return done();
}

void ContextRelease::operator()(pa_context* context) const noexcept
{
    if (!context)
        return;
    // Disconnecting reports the terminated state; with the callback still set,
    // PulseAudioInputs::connectionEnded() would be entered again from inside its own
    // m_context.reset().
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

void StreamRelease::operator()(pa_stream* stream) const noexcept
{
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

Context newContext(pa_mainloop_api* api)
{
    // The name the desktop's sound settings show beside the recording stream.
    const QByteArray name = QCoreApplication::applicationName().isEmpty()
        ? QByteArrayLiteral("velliper")
        : QCoreApplication::applicationName().toUtf8();
    std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(),
                                                                         &pa_proplist_free);
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, name.constData());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, "velliper");
    return Context(pa_context_new_with_proplist(api, name.constData(), properties.get()));
}

void release(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

void Timer::start(pa_mainloop_api* api, std::chrono::milliseconds after,
                  std::function<void()> fired)
{
    reset();
    m_api = api;
    m_fired = std::move(fired);
    struct timeval at;
    pa_gettimeofday(&at);
    // The event takes an absolute time: a delay of 250 ms adds 250000 microseconds to now.
    pa_timeval_add(&at, pa_usec_t(std::chrono::microseconds(after).count()));
    m_event = api->time_new(api, &at, &Timer::onTime, this);
}

void Timer::reset()
{
    if (m_event)
        m_api->time_free(m_event);
    m_event = nullptr;
    m_fired = nullptr;
}

void Timer::onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* timer = static_cast<Timer*>(self);
    // One-shot: freed before the callback, which may start the timer again.
    std::function<void()> fired = std::move(timer->m_fired);
    // reset() also empties m_fired, hence the move to a local first.
    timer->reset();
    if (fired)
        fired();
}

} // namespace velliper::pulse

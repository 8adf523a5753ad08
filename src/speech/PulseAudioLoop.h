#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <pulse/pulseaudio.h>

// The pieces of libpulse that the microphone's and the cues' connections share: a threaded main
// loop, owned connection and stream handles, and one-shot timers on the loop.
namespace velliper::pulse {

// libpulse's threaded main loop: a thread of its own runs the callbacks of the connections made
// on it. Created running; the destructor stops the thread (no callback runs afterwards) and
// frees the loop. Lock it around every libpulse call made from another thread, and never from
// the loop's own thread (its callbacks run locked). Its thread is named "velliper-pulse". Throws
// Error (domain "PulseAudioLoop") when libpulse cannot start it.
class MainLoop
{
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    pa_mainloop_api* api() const { return m_api; }
    void lock() { pa_threaded_mainloop_lock(m_loop); }
    void unlock() { pa_threaded_mainloop_unlock(m_loop); }
    // Wakes a waitUntil(); called by callbacks on the loop thread.
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }
    // With the lock held, off the loop thread: waits until `done` holds (each callback that can
    // make it hold calls signal()) or `limit` has passed; whether it holds.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
};

// Disconnects first, with its callbacks cleared, so that no callback reaches a dead owner.
struct ContextRelease
{
    void operator()(pa_context* context) const noexcept;
};
using Context = std::unique_ptr<pa_context, ContextRelease>;

struct StreamRelease
{
    void operator()(pa_stream* stream) const noexcept;
};
using Stream = std::unique_ptr<pa_stream, StreamRelease>;

// A new connection of this program (not yet connected); null when libpulse refuses.
Context newContext(pa_mainloop_api* api);

// Lets an operation run on without waiting for it; its callback still comes.
void release(pa_operation* operation);

// A one-shot timer on a loop: `fired` runs on the loop thread after `after`, unless the timer is
// reset or destroyed first. Touch it only with the loop locked or on the loop thread.
class Timer
{
public:
    Timer() = default;
    ~Timer() { reset(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(pa_mainloop_api* api, std::chrono::milliseconds after, std::function<void()> fired);
    void reset();
    bool isActive() const { return m_event != nullptr; }

private:
    static void onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    pa_mainloop_api* m_api = nullptr;
    pa_time_event* m_event = nullptr;
    std::function<void()> m_fired;
};

} // namespace velliper::pulse

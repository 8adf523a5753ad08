#pragma once

#include "speech/AudioFrameAligner.h"
#include "speech/AudioInput.h"
#include "speech/PulseAudioLoop.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace velliper {

// One recording from a PulseAudio source, named by its source name, over a connection of its
// own: a sound server that restarted since the last recording is simply connected to afresh.
// The stream takes the source's rate and channels as 32-bit float; the server may move it to
// another source when its own goes away.
//
// Lives on the thread that created it, which must run an event loop: buffers are delivered there.
// start() blocks until the server answers, at most kStartLimit.
class PulseAudioCaptureSession final : public AudioCaptureSession
{
public:
    static constexpr std::chrono::milliseconds kStartLimit {6000};

    PulseAudioCaptureSession(AudioInputDeviceInfo device, AudioBufferHandler onBuffer);
    ~PulseAudioCaptureSession() override;

    // AccessDenied when there is no server or no such source; NotRunning when the server did not
    // answer in time. Throws Error when libpulse cannot start its loop.
    StartResult start() override;
    bool isRunning() const override;
    void deliverPending() override;
    void stop() override;

private:
    // With the loop locked.
    StartResult connectLocked(const QByteArray& source,
                              std::chrono::steady_clock::time_point deadline);
    // Loop thread.
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onReadable(pa_stream* stream, size_t bytes, void* self);
    void deliver();

    AudioInputDeviceInfo m_device;
    AudioBufferHandler m_onBuffer;
    std::optional<pulse::MainLoop> m_loop;
    pulse::Context m_context;
    pulse::Stream m_stream;
    // The owner thread's receiver of the loop's "audio waiting" posts.
    std::unique_ptr<QObject> m_receiver;
    AudioStreamDescription m_format;
    AudioFrameAligner m_aligner;

    std::atomic<bool> m_failed = false;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_deliveryPosted = false;
    std::mutex m_pendingLock;
    QByteArray m_pending;
};

} // namespace velliper

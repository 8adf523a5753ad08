/*
 * Stands in for a capture device, so that a test decides what the speech code finds and hears.
 * FakeAudioInput answers state queries from its atomics, makes sessions for the caller and
 * remembers the one that last started. Sound reaches the session's handler either queued on its
 * thread through deliver, or through hold, which parks it until deliverPending. The owner's mutex
 * guards the remembered pointer and the parked buffers. Sessions refer back to their owner, which
 * must outlive them.
 */
#pragma once

#include "RecordedSpeechEvents.h"
#include "foundation/Clock.h"
#include "speech/AudioInput.h"
#include "support/ManualClock.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <mutex>
#include <vector>

namespace velliper::test {

// An input device the test controls: authorisation, presence, start outcome, and buffers that it
// pushes onto the capture thread.
class FakeAudioInput : public AudioInputBackend
{
public:
    std::atomic<AudioAuthorization> authorization {AudioAuthorization::Authorized};
    std::atomic<bool> hasDevice {true};
    // Read at each start, so a change affects the next start and not a session already running.
    std::atomic<AudioCaptureSession::StartResult> startResult {
        AudioCaptureSession::StartResult::Running};
    // Counts sessions when they are made, so one whose start then fails is included.
    std::atomic<int> sessionsMade {0};
    // How often the state was read, by either way.
    std::atomic<int> stateReads {0};

    AudioAuthorization authorizationStatus() override
    {
        ++stateReads;
        return authorization;
    }
    AudioInputState captureInput() override
    {
        ++stateReads;
        AudioInputState input {.authorization = authorization, .defaultDevice = {}};
        if (hasDevice)
            input.defaultDevice = AudioInputDeviceInfo {QStringLiteral("Fake Microphone"),
                                                        QStringLiteral("fake-mic")};
        return input;
    }
    std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo&,
                                                     AudioBufferHandler onBuffer) override;

    // Delivers one buffer of 16 kHz mono int16 PCM to the running session, on its thread.
    bool deliver(const QByteArray& pcm);
    // The running session holds `pcm` until it is asked for what it holds; false without one.
    bool hold(const QByteArray& pcm);
    // The running session stops on its own, as a device that goes away.
    bool failCurrent();

    struct Session;
    std::mutex mutex;
    // Not owned. A successful start sets it and that session's destructor clears it; stop and
    // failCurrent leave it set, which is why deliver and hold also check `running`.
    Session* current = nullptr;
};

struct FakeAudioInput::Session : AudioCaptureSession
{
    Session(FakeAudioInput& owner, AudioBufferHandler handler)
        : owner(owner)
        , handler(std::move(handler))
    { }
    ~Session() override
    {
        std::lock_guard lock(owner.mutex);
        // A newer session may have started already, and its pointer must stay.
        if (owner.current == this)
            owner.current = nullptr;
        // Deleting the context also drops the calls still queued for it, which hold a raw pointer
        // to this session.
        delete context;
    }
    StartResult start() override
    {
        // Loaded once, so that `running` and the returned result agree even if the test changes
        // the value meanwhile.
        const auto result = owner.startResult.load();
        running = result == StartResult::Running;
        if (running) {
            std::lock_guard lock(owner.mutex);
            owner.current = this;
        }
        return result;
    }
    bool isRunning() const override { return running; }
    void deliverPending() override
    {
        std::vector<QByteArray> held;
        {
            // Only the swap is done under the lock. The mutex is not recursive, so a handler that
            // came back to hold or deliver would deadlock if it were called with the lock held.
            std::lock_guard lock(owner.mutex);
            held.swap(pending);
        }
        for (const QByteArray& pcm : held)
            handler(buffer16k(pcm));
    }
    void stop() override { running = false; }

    static CapturedAudioBuffer buffer16k(const QByteArray& pcm)
    {
        AudioStreamDescription format;
        format.sampleRate = 16000;
        format.formatFlags = AudioStreamDescription::kFlagSignedInteger;
        format.channelsPerFrame = 1;
        format.bitsPerChannel = 16;
        format.bytesPerFrame = 2;
        // The buffer only views `pcm`, which must outlive its use. 640 bytes give 320 frames, and
        // an odd last byte adds none.
        return CapturedAudioBuffer {
            format, pcm.size() / 2, {AudioBufferView {pcm.constData(), pcm.size()}}};
    }

    FakeAudioInput& owner;
    AudioBufferHandler handler;
    std::atomic<bool> running = false;
    std::vector<QByteArray> pending; // under the owner's mutex
    QObject* context = new QObject; // created on the capture thread
};

inline std::unique_ptr<AudioCaptureSession> FakeAudioInput::makeSession(const AudioInputDeviceInfo&,
                                                                        AudioBufferHandler onBuffer)
{
    ++sessionsMade;
    return std::make_unique<Session>(*this, std::move(onBuffer));
}

inline bool FakeAudioInput::deliver(const QByteArray& pcm)
{
    std::lock_guard lock(mutex);
    if (!current || !current->running)
        return false;
    Session* session = current;
    QPointer<QObject> context(session->context);
    // Queued even when the caller is on the same thread, so true means posted, not yet handled.
    // The lambda's copy of `pcm` keeps the bytes alive until then.
    QMetaObject::invokeMethod(
        session->context,
        [session, context, pcm] {
            // The session may have stopped since the call was posted. The context is tested first,
            // because `session` can only be used while it exists.
            if (!context || !session->running)
                return;
            session->handler(Session::buffer16k(pcm));
        },
        Qt::QueuedConnection);
    return true;
}

inline bool FakeAudioInput::hold(const QByteArray& pcm)
{
    std::lock_guard lock(mutex);
    if (!current || !current->running)
        return false;
    current->pending.push_back(pcm);
    return true;
}

inline bool FakeAudioInput::failCurrent()
{
    std::lock_guard lock(mutex);
    if (!current)
        return false;
    // Deliveries that are queued but have not run yet are dropped too, as they check this flag
    // again.
    current->running = false;
    return true;
}

} // namespace velliper::test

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
    std::atomic<AudioCaptureSession::StartResult> startResult {
        AudioCaptureSession::StartResult::Running};
    std::atomic<int> sessionsMade {0};

    AudioAuthorization authorizationStatus() override { return authorization; }
    std::optional<AudioInputDeviceInfo> defaultDevice() override
    {
        if (!hasDevice)
            return std::nullopt;
        return AudioInputDeviceInfo {QStringLiteral("Fake Microphone"), QStringLiteral("fake-mic")};
    }
    std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo&,
                                                     AudioBufferHandler onBuffer) override;

    // Delivers one buffer of 16 kHz mono int16 PCM to the running session, on its thread.
    bool deliver(const QByteArray& pcm);

    struct Session;
    std::mutex mutex;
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
        if (owner.current == this)
            owner.current = nullptr;
        delete context;
    }
    StartResult start() override
    {
        const auto result = owner.startResult.load();
        running = result == StartResult::Running;
        if (running) {
            std::lock_guard lock(owner.mutex);
            owner.current = this;
        }
        return result;
    }
    bool isRunning() const override { return running; }
    void stop() override { running = false; }

    FakeAudioInput& owner;
    AudioBufferHandler handler;
    bool running = false;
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
    QMetaObject::invokeMethod(
        session->context,
        [session, context, pcm] {
            if (!context || !session->running)
                return;
            AudioStreamDescription format;
            format.sampleRate = 16000;
            format.formatFlags = AudioStreamDescription::kFlagSignedInteger;
            format.channelsPerFrame = 1;
            format.bitsPerChannel = 16;
            format.bytesPerFrame = 2;
            session->handler(CapturedAudioBuffer {
                format, pcm.size() / 2, {AudioBufferView {pcm.constData(), pcm.size()}}});
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace velliper::test

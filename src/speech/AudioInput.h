#pragma once

#include "speech/AudioConversion.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

struct AudioInputDeviceInfo
{
    QString name;
    QString uniqueID;
};

// There is no per-application microphone permission here: capture is authorised when an input
// device exists; a source that cannot be opened counts as denied.
enum class AudioAuthorization { Authorized, NotDetermined, Restricted, Denied };
QString authorizationStatusText(AudioAuthorization status);

// What the user reads when nothing can be recorded: what to do about it on this desktop.
QString microphoneMissingText();

// One capture of the default input in its native format. Lives on the thread that created it,
// which must run an event loop; buffers are delivered there.
class AudioCaptureSession
{
public:
    enum class StartResult { Running, NotRunning, AccessDenied };
    virtual ~AudioCaptureSession() = default;
    // Blocks while the platform starts the source.
    virtual StartResult start() = 0;
    // False once the source failed or stopped on its own: a slow source still runs.
    virtual bool isRunning() const = 0;
    // Hands what the source already holds to the buffer handler now, on this thread.
    virtual void deliverPending() { }
    virtual void stop() = 0;
};

using AudioBufferHandler = std::function<void(const CapturedAudioBuffer&)>;

class AudioInputBackend
{
public:
    virtual ~AudioInputBackend() = default;
    virtual AudioAuthorization authorizationStatus() = 0;
    virtual std::optional<AudioInputDeviceInfo> defaultDevice() = 0;
    virtual std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo& device,
                                                             AudioBufferHandler onBuffer)
        = 0;
    // `changed` runs on `context`'s thread when inputs come or go or the default changes.
    virtual void watchDevices(QObject* context, std::function<void()> changed)
    {
        Q_UNUSED(context);
        Q_UNUSED(changed);
    }

    // The default source of the desktop's sound server (PulseAudio or PipeWire), followed across
    // restarts of the server. Thread-safe; lives for the process.
    static std::shared_ptr<AudioInputBackend> system();
};

} // namespace velliper

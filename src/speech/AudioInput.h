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
// device exists, restricted when the sound server has none; a source that cannot be opened counts
// as denied. Not determined: the sound server has not answered (not yet, gone, or hung).
enum class AudioAuthorization { Authorized, NotDetermined, Restricted, Denied };
QString authorizationStatusText(AudioAuthorization status);

// What the user reads when nothing can be recorded, one short line each: the sound server is not
// there; or it has no input device: to be chosen in the sound settings, or, where no sound
// settings program opens, with the program of `settingsPackage` once installed.
QString soundServiceMissingText();
QString microphoneMissingText(const QString& settingsPackage = {});

// The state a capture starts from, read at once.
struct AudioInputState
{
    AudioAuthorization authorization = AudioAuthorization::NotDetermined;
    std::optional<AudioInputDeviceInfo> defaultDevice;
};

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
    // What the sound server told last; never waits, so the GUI thread may ask.
    virtual AudioAuthorization authorizationStatus() = 0;
    // The sound server was heard from and has gone away (its connection ended and none stands
    // again yet), as last told; never waits. One never heard from is not gone: a capture's start
    // may still reach it.
    virtual bool soundServerGone() { return false; }
    // For a capture about to start, off the GUI thread: may wait (boundedly) for the sound server
    // when no connection to it stands; not determined then means it is not there.
    virtual AudioInputState captureInput() = 0;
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

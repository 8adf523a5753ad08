#include "speech/AudioInput.h"

#include "speech/PulseAudioCapture.h"
#include "speech/PulseAudioInputs.h"

using namespace Qt::StringLiterals;

namespace velliper {

QString authorizationStatusText(AudioAuthorization status)
{
    switch (status) {
    case AudioAuthorization::Authorized:
        return u"authorized"_s;
    case AudioAuthorization::NotDetermined:
        return u"notDetermined"_s;
    case AudioAuthorization::Restricted:
        return u"restricted"_s;
    case AudioAuthorization::Denied:
        return u"denied"_s;
    }
    return u"unknown"_s;
}

QString microphoneMissingText()
{
    return u"未检测到麦克风，请连接或选择输入设备"_s;
}

namespace {

// The desktop's sound server through libpulse (PulseAudio, or PipeWire's PulseAudio service).
// Qt Multimedia 6.4 was not used here: its PulseAudio backend kept a dead connection after the
// server restarted (its reconnection runs on the thread that first recorded, which ends with
// its client), kept listing the inputs of the dead server, and marked no source as the default
// (it compares sources with the default sink), so its "default input" was the first one listed.
class PulseAudioInputBackend final : public AudioInputBackend
{
public:
    AudioAuthorization authorizationStatus() override
    {
        return m_inputs.state().inputs.isEmpty() ? AudioAuthorization::Restricted
                                                 : AudioAuthorization::Authorized;
    }

    std::optional<AudioInputDeviceInfo> defaultDevice() override
    {
        const PulseAudioInputs::State state = m_inputs.state();
        if (state.defaultSource.isEmpty())
            return std::nullopt;
        QString description = state.defaultSource;
        for (const PulseAudioInputs::Input& input : state.inputs) {
            if (input.name == state.defaultSource)
                description = input.description;
        }
        return AudioInputDeviceInfo {description, state.defaultSource};
    }

    std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo& device,
                                                     AudioBufferHandler onBuffer) override
    {
        return std::make_unique<PulseAudioCaptureSession>(device, std::move(onBuffer));
    }

    void watchDevices(QObject* context, std::function<void()> changed) override
    {
        m_inputs.watch(context, std::move(changed));
    }

private:
    PulseAudioInputs m_inputs;
};

} // namespace

std::shared_ptr<AudioInputBackend> AudioInputBackend::system()
{
    static auto backend = std::make_shared<PulseAudioInputBackend>();
    return backend;
}

} // namespace velliper

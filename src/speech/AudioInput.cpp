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

QString soundServiceMissingText()
{
    return u"声音服务未运行或无响应，无法录音"_s;
}

QString microphoneMissingText(const QString& settingsPackage)
{
    if (settingsPackage.isEmpty())
        return u"未检测到麦克风，请在声音设置中选择输入设备"_s;
    return u"未检测到麦克风，请安装 %1 选择输入设备"_s.arg(settingsPackage);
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
        return authorization(m_inputs.lastKnown());
    }

    bool soundServerGone() override { return m_inputs.lastKnown().gone; }

    AudioInputState captureInput() override
    {
        const PulseAudioInputs::State state = m_inputs.state();
        AudioInputState input {.authorization = authorization(state), .defaultDevice = {}};
        if (state.defaultSource.isEmpty())
            return input;
        QString description = state.defaultSource;
        for (const PulseAudioInputs::Input& each : state.inputs) {
            if (each.name == state.defaultSource)
                description = each.description;
        }
        input.defaultDevice = AudioInputDeviceInfo {description, state.defaultSource};
        return input;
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
    static AudioAuthorization authorization(const PulseAudioInputs::State& state)
    {
        if (!state.reachable)
            return AudioAuthorization::NotDetermined;
        return state.inputs.isEmpty() ? AudioAuthorization::Restricted
                                      : AudioAuthorization::Authorized;
    }

    PulseAudioInputs m_inputs;
};

} // namespace

std::shared_ptr<AudioInputBackend> AudioInputBackend::system()
{
    static auto backend = std::make_shared<PulseAudioInputBackend>();
    return backend;
}

} // namespace velliper

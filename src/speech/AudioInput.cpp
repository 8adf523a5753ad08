#include "speech/AudioInput.h"

#include "foundation/Error.h"
#include "speech/AudioFrameAligner.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>
#include <QPointer>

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

namespace {

std::optional<AudioStreamDescription> describe(const QAudioFormat& format)
{
    if (!format.isValid())
        return std::nullopt;
    AudioStreamDescription d;
    d.sampleRate = format.sampleRate();
    d.channelsPerFrame = quint32(format.channelCount());
    d.bitsPerChannel = quint32(format.bytesPerSample() * 8);
    d.bytesPerFrame = quint32(format.bytesPerFrame());
    switch (format.sampleFormat()) {
    case QAudioFormat::Float:
        d.formatFlags = AudioStreamDescription::kFlagFloat;
        break;
    case QAudioFormat::Int16:
    case QAudioFormat::Int32:
        d.formatFlags = AudioStreamDescription::kFlagSignedInteger;
        break;
    default: // unsigned 8-bit: reported as an unsupported encoding
        break;
    }
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        d.formatFlags |= AudioStreamDescription::kFlagBigEndian;
    return d;
}

class QtCaptureSession final : public AudioCaptureSession
{
public:
    QtCaptureSession(const QAudioDevice& device, AudioBufferHandler onBuffer)
        : m_device(device)
        , m_format(device.preferredFormat())
        , m_description(describe(m_format))
        , m_onBuffer(std::move(onBuffer))
    { }

    ~QtCaptureSession() override { stop(); }

    StartResult start() override
    {
        m_aligner.reset(m_format.bytesPerFrame());
        m_source = std::make_unique<QAudioSource>(m_device, m_format);
        m_io = m_source->start();
        if (!m_io || m_source->error() == QAudio::OpenError) {
            m_source.reset();
            return StartResult::AccessDenied;
        }
        QObject::connect(m_io, &QIODevice::readyRead, m_io, [this] { deliver(); });
        return isRunning() ? StartResult::Running : StartResult::NotRunning;
    }

    bool isRunning() const override
    {
        return m_source && m_source->error() == QAudio::NoError
            && m_source->state() != QAudio::StoppedState;
    }

    void deliverPending() override { deliver(); }

    void stop() override
    {
        if (!m_source)
            return;
        if (m_io)
            QObject::disconnect(m_io, nullptr, nullptr, nullptr);
        m_source->stop();
        m_source.reset();
        m_io = nullptr;
    }

private:
    void deliver()
    {
        if (!m_io)
            return;
        // A read may end inside a frame: its bytes wait for the next read.
        const QByteArray bytes = m_aligner.take(m_io->readAll());
        const int frameBytes = m_format.bytesPerFrame();
        if (bytes.isEmpty() || frameBytes <= 0)
            return;
        CapturedAudioBuffer buffer;
        buffer.format = m_description;
        buffer.frameCount = bytes.size() / frameBytes;
        buffer.buffers.push_back(AudioBufferView {bytes.constData(), bytes.size()});
        m_onBuffer(buffer);
    }

    QAudioDevice m_device;
    QAudioFormat m_format;
    std::optional<AudioStreamDescription> m_description;
    AudioBufferHandler m_onBuffer;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_io = nullptr;
    AudioFrameAligner m_aligner;
};

class QtAudioInputBackend final : public AudioInputBackend
{
public:
    AudioAuthorization authorizationStatus() override
    {
        return QMediaDevices::audioInputs().isEmpty() ? AudioAuthorization::Restricted
                                                      : AudioAuthorization::Authorized;
    }

    std::optional<AudioInputDeviceInfo> defaultDevice() override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            return std::nullopt;
        return AudioInputDeviceInfo {device.description(), QString::fromUtf8(device.id())};
    }

    std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo& info,
                                                     AudioBufferHandler onBuffer) override
    {
        for (const auto& device : QMediaDevices::audioInputs()) {
            if (QString::fromUtf8(device.id()) == info.uniqueID)
                return std::make_unique<QtCaptureSession>(device, std::move(onBuffer));
        }
        throw Error(u"AVFoundationErrorDomain"_s, -11814, u"设备不可用，请重试"_s);
    }
};

} // namespace

std::shared_ptr<AudioInputBackend> AudioInputBackend::system()
{
    static auto backend = std::make_shared<QtAudioInputBackend>();
    return backend;
}

} // namespace velliper

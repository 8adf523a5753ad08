#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace velliper {

// The native format of a captured buffer, in the terms of a linear-PCM stream description.
struct AudioStreamDescription
{
    static constexpr quint32 kLinearPCM = 0x6C70636D; // 'lpcm'
    static constexpr quint32 kFlagFloat = 0x1;
    static constexpr quint32 kFlagBigEndian = 0x2;
    static constexpr quint32 kFlagSignedInteger = 0x4;
    static constexpr quint32 kFlagNonInterleaved = 0x20;

    double sampleRate = 0;
    quint32 formatID = kLinearPCM;
    quint32 formatFlags = 0;
    quint32 bytesPerFrame = 0;
    quint32 channelsPerFrame = 0;
    quint32 bitsPerChannel = 0;
};

// One channel buffer (planar) or the one interleaved buffer; data may be absent.
struct AudioBufferView
{
    const char* data = nullptr;
    qsizetype byteSize = 0;
};

// One delivered buffer: its format (absent when the platform gave none), frame count and data.
struct CapturedAudioBuffer
{
    std::optional<AudioStreamDescription> format;
    qint64 frameCount = 0;
    std::vector<AudioBufferView> buffers;
};

// "48000.0Hz 1ch float32 le interleaved bpf=4"
QString audioFormatSignature(const AudioStreamDescription& format);

// Decodes and mixes every channel to one; nothing on an unsupported layout, with the failure text.
std::optional<std::vector<float>> monoFloatSamples(const std::vector<AudioBufferView>& buffers,
                                                   const AudioStreamDescription& format,
                                                   qint64 frameCount, const QString& signature,
                                                   QString* failure);

// Linear-interpolation resampler to 16 kHz s16le that carries its position from one buffer into
// the next as long as that position lies within one step past the buffer's end.
class LinearResampler
{
public:
    QByteArray resample(const float* samples, qsizetype count, double inputSampleRate);
    void reset() noexcept { m_position = 0; }
    double position() const noexcept { return m_position; }

private:
    double m_position = 0;
};

// Level of a chunk of s16le PCM on the full scale 1.0.
struct AudioLevelMetrics
{
    float rms = 0;
    float peak = 0;
};
AudioLevelMetrics audioLevelMetrics(const QByteArray& pcm);

// The whole conversion of one delivered buffer, with the state it keeps between buffers.
class AudioConverter
{
public:
    struct Outcome
    {
        QByteArray pcm; // empty when the buffer yields nothing
        std::optional<QString> failure; // a failure to report
        std::optional<QString> newFormat; // the signature, when it differs from the last one
    };

    Outcome convert(const CapturedAudioBuffer& buffer);
    // Forgets the format and the resampler position (every new segment).
    void reset();

    const std::optional<QString>& currentFormatSignature() const noexcept { return m_signature; }
    double resamplePosition() const noexcept { return m_resampler.position(); }

private:
    std::optional<QString> m_signature;
    LinearResampler m_resampler;
};

} // namespace velliper

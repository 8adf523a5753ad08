/*
 * Turns captured linear PCM in its native layout into mono 16 kHz s16le bytes and measures the
 * level of such bytes. A buffer's format is first reduced to a text signature, then its samples
 * are decoded and averaged into one float channel, and the resampler interpolates these to the
 * output rate. Between buffers the converter keeps the last signature and the fractional read
 * position, and it drops the position when the signature changes. Buffers therefore have to be
 * converted in stream order, with a reset between separate recordings.
 */
#include "speech/AudioConversion.h"

#include "foundation/Text.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace velliper {

// The text serves as the identity of a format: convert() compares it to notice a change.
// bytesPerFrame is part of it because it sets the interleaved stride; formatID is not, as
// convert() has already rejected everything but linear PCM.
QString audioFormatSignature(const AudioStreamDescription& f)
{
    const bool isFloat = f.formatFlags & AudioStreamDescription::kFlagFloat;
    const bool isSigned = f.formatFlags & AudioStreamDescription::kFlagSignedInteger;
    QString text = formatFixed1(f.sampleRate);
    text += u"Hz "_s + QString::number(f.channelsPerFrame) + u"ch "_s;
    text += isFloat ? u"float"_s : isSigned ? u"int"_s : u"pcm"_s;
    text += QString::number(f.bitsPerChannel) + QLatin1Char(' ');
    text += (f.formatFlags & AudioStreamDescription::kFlagBigEndian) ? u"be"_s : u"le"_s;
    text += QLatin1Char(' ');
    text += (f.formatFlags & AudioStreamDescription::kFlagNonInterleaved) ? u"planar"_s
                                                                          : u"interleaved"_s;
    text += u" bpf="_s + QString::number(f.bytesPerFrame);
    return text;
}

namespace {

enum class Encoding { Float32, Int16, Int24, Int32 };

inline float clampUnit(float v)
{
    if (std::isnan(v))
        return 1.0f;
    return std::clamp(v, -1.0f, 1.0f);
}

// Reads one sample at p, which needs no alignment, and scales it to -1..1. Int16 and Int24 divide
// by their positive maximum, so the most negative value lands just outside and is clamped: -32768
// / 32767 is about -1.00003 and becomes -1.
template<Encoding E, bool BigEndian>
inline float decodeSample(const uchar* p)
{
    if constexpr (E == Encoding::Float32) {
        const quint32 bits = BigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
        float v;
        std::memcpy(&v, &bits, 4);
        return clampUnit(v);
    } else if constexpr (E == Encoding::Int16) {
        const qint16 v = BigEndian ? qFromBigEndian<qint16>(p) : qFromLittleEndian<qint16>(p);
        return clampUnit(float(v) / 32767.0f);
    } else if constexpr (E == Encoding::Int24) {
        qint32 v = BigEndian ? (qint32(p[0]) << 16) | (qint32(p[1]) << 8) | qint32(p[2])
                             : (qint32(p[2]) << 16) | (qint32(p[1]) << 8) | qint32(p[0]);
        // Sign extension from bit 23: the bytes ff ff ff give 0xFFFFFF, and setting the upper
        // eight bits makes that -1 instead of 16777215.
        if (v & 0x800000)
            v |= ~0xFFFFFF;
        return clampUnit(float(v) / 8388607.0f);
    } else {
        const qint32 v = BigEndian ? qFromBigEndian<qint32>(p) : qFromLittleEndian<qint32>(p);
        return clampUnit(float(double(v) * (1.0 / 2147483648.0)));
    }
}

template<Encoding E, bool BigEndian>
void mixPlanar(const std::vector<AudioBufferView>& buffers, qint64 channels, qint64 bytesPerSample,
               qint64 frames, std::vector<float>& out)
{
    const qint64 mixCount = std::min<qint64>(qint64(buffers.size()), channels);
    for (qint64 b = 0; b < mixCount; ++b) {
        const auto& buffer = buffers[size_t(b)];
        if (!buffer.data)
            continue;
        const qint64 n = std::min<qint64>(buffer.byteSize / bytesPerSample, frames);
        const auto* base = reinterpret_cast<const uchar*>(buffer.data);
        for (qint64 j = 0; j < n; ++j)
            out[size_t(j)] += decodeSample<E, BigEndian>(base + j * bytesPerSample);
    }
    // Absent buffers still count in the divisor: with two channels, one missing and the other at
    // 0.8, the result is 0.4. mixCount is at least 1, because mix() rejects an empty list and
    // raises channels to 1.
    const float scale = 1.0f / float(mixCount);
    for (auto& v : out)
        v *= scale;
}

template<Encoding E, bool BigEndian>
void mixInterleaved(const AudioBufferView& buffer, qint64 channels, qint64 bytesPerSample,
                    qint64 stride, qint64 frames, std::vector<float>& out)
{
    // Counts only frames with a full stride of bytes, so the reads stay inside the buffer.
    const qint64 count = std::min<qint64>(buffer.byteSize / stride, frames);
    const auto* base = reinterpret_cast<const uchar*>(buffer.data);
    const float divisor = float(channels);
    for (qint64 i = 0; i < count; ++i) {
        const uchar* frame = base + i * stride;
        float sum = 0;
        for (qint64 c = 0; c < channels; ++c)
            sum += decodeSample<E, BigEndian>(frame + c * bytesPerSample);
        out[size_t(i)] = sum / divisor;
    }
}

template<Encoding E, bool BigEndian>
bool mix(const std::vector<AudioBufferView>& buffers, const AudioStreamDescription& format,
         qint64 frames, const QString& signature, QString* failure, std::vector<float>& out)
{
    const qint64 channels = std::max<qint64>(1, format.channelsPerFrame);
    const qint64 bytesPerSample = format.bitsPerChannel / 8;
    // More than one buffer means planar even without the flag. The channel count then caps the
    // mix: two buffers with channelsPerFrame 1 give the first buffer alone.
    const bool planar
        = (format.formatFlags & AudioStreamDescription::kFlagNonInterleaved) || buffers.size() > 1;
    if (planar) {
        if (buffers.empty()) {
            *failure = u"empty_audio_buffer_list format="_s + signature;
            return false;
        }
        mixPlanar<E, BigEndian>(buffers, channels, bytesPerSample, frames, out);
        return true;
    }
    if (buffers.empty() || !buffers.front().data) {
        *failure = u"missing_interleaved_audio_buffer format="_s + signature;
        return false;
    }
    // The stride is at least as long as the samples it spans, so it is not zero either. Stereo
    // Int16 with bytesPerFrame 0 gets 2 * 2 = 4; a bytesPerFrame of 8 is kept and the 4 extra
    // bytes are skipped.
    const qint64 stride = std::max<qint64>(format.bytesPerFrame, channels * bytesPerSample);
    mixInterleaved<E, BigEndian>(buffers.front(), channels, bytesPerSample, stride, frames, out);
    return true;
}

// Turns the run-time byte-order flag into a template argument, so the choice is made once per
// buffer and not for each sample.
template<Encoding E>
bool mixAnyOrder(const std::vector<AudioBufferView>& buffers, const AudioStreamDescription& format,
                 qint64 frames, const QString& signature, QString* failure, std::vector<float>& out)
{
    if (format.formatFlags & AudioStreamDescription::kFlagBigEndian)
        return mix<E, true>(buffers, format, frames, signature, failure, out);
    return mix<E, false>(buffers, format, frames, signature, failure, out);
}

} // namespace

std::optional<std::vector<float>> monoFloatSamples(const std::vector<AudioBufferView>& buffers,
                                                   const AudioStreamDescription& format,
                                                   qint64 frameCount, const QString& signature,
                                                   QString* failure)
{
    QString ignored;
    if (!failure)
        failure = &ignored;
    const quint32 bits = format.bitsPerChannel;
    Encoding encoding;
    if (format.formatFlags & AudioStreamDescription::kFlagFloat) {
        if (bits != 32) {
            *failure = u"unsupported_bit_depth=%1 format=%2"_s.arg(bits).arg(signature);
            return std::nullopt;
        }
        encoding = Encoding::Float32;
    } else {
        if (!(format.formatFlags & AudioStreamDescription::kFlagSignedInteger)) {
            *failure = u"unsupported_pcm_encoding format="_s + signature;
            return std::nullopt;
        }
        if (bits == 16)
            encoding = Encoding::Int16;
        else if (bits == 24)
            encoding = Encoding::Int24;
        else if (bits == 32)
            encoding = Encoding::Int32;
        else {
            *failure = u"unsupported_bit_depth=%1 format=%2"_s.arg(bits).arg(signature);
            return std::nullopt;
        }
    }

    // Zeroed because mixPlanar adds into it, and because frames that the buffers do not cover stay
    // silent. A negative count gives an empty vector.
    std::vector<float> out(size_t(std::max<qint64>(0, frameCount)), 0.0f);
    bool ok = false;
    switch (encoding) {
    case Encoding::Float32:
        ok = mixAnyOrder<Encoding::Float32>(buffers, format, frameCount, signature, failure, out);
        break;
    case Encoding::Int16:
        ok = mixAnyOrder<Encoding::Int16>(buffers, format, frameCount, signature, failure, out);
        break;
    case Encoding::Int24:
        ok = mixAnyOrder<Encoding::Int24>(buffers, format, frameCount, signature, failure, out);
        break;
    case Encoding::Int32:
        ok = mixAnyOrder<Encoding::Int32>(buffers, format, frameCount, signature, failure, out);
        break;
    }
    if (!ok)
        return std::nullopt;
    return out;
}

// Walks a fractional position through the input in steps of the input rate over 16000 and
// interpolates between the two neighbours. At 48000 Hz the step is 3, so 480 samples are read at
// 0, 3 and so on up to 477, which gives 160 output samples.
QByteArray LinearResampler::resample(const float* samples, qsizetype n, double rate)
{
    if (n < 2 || !std::isfinite(rate) || rate <= 0) {
        m_position = 0;
        return {};
    }
    const double step = rate / 16000.0;
    if (!std::isfinite(step) || step <= 0) {
        m_position = 0;
        return {};
    }
    const qsizetype last = n - 1;
    double position
        = std::isfinite(m_position) && m_position > 0 ? std::min(m_position, double(last)) : 0.0;

    QByteArray out;
    out.resize(std::max<qsizetype>(qsizetype(double(n) / step) + 1, 1) * 2);
    auto* dst = reinterpret_cast<uchar*>(out.data());
    qsizetype written = 0;
    const qsizetype capacity = out.size() / 2;
    while (position < double(last)) {
        const qsizetype i = qsizetype(position);
        if (i < 0 || i >= last)
            break;
        const float frac = float(position - double(i));
        const float v = samples[i] + (samples[i + 1] - samples[i]) * frac;
        // Full scale is 32767 in both directions, so -32768 is not written. The cast below cuts
        // toward zero: 0.5 becomes 16383.
        const float s = v >= 1.0f ? 32767.0f : std::max(v, -1.0f) * 32767.0f;
        if (written == capacity) { // only reachable through rounding; grow instead of overrunning
            out.resize(out.size() * 2);
            dst = reinterpret_cast<uchar*>(out.data());
        }
        qToLittleEndian<qint16>(qint16(s), dst + 2 * written);
        ++written;
        position += step;
    }
    // Rebases the position onto the next buffer, whose sample 0 follows this buffer's last one.
    // With n = 5 and step 3 the reads are at 0 and 3, the position ends at 6 and the next buffer
    // starts at 1; an end at or before n starts it at 0.
    const double r = position - double(n);
    m_position = std::isfinite(r) ? std::max(0.0, std::min(step, r)) : 0.0;
    out.truncate(written * 2);
    return out;
}

AudioLevelMetrics audioLevelMetrics(const QByteArray& pcm)
{
    const qsizetype n = pcm.size() / 2;
    if (n == 0)
        return {};
    const auto* p = reinterpret_cast<const uchar*>(pcm.constData());
    double sum = 0;
    float peak = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const float x = float(qFromLittleEndian<qint16>(p + 2 * i)) / 32767.0f;
        sum += double(x) * double(x);
        peak = std::max(peak, std::abs(x));
    }
    return {float(std::sqrt(sum / double(n))), peak};
}

void AudioConverter::reset()
{
    m_signature.reset();
    m_resampler.reset();
}

AudioConverter::Outcome AudioConverter::convert(const CapturedAudioBuffer& buffer)
{
    Outcome outcome;
    if (!buffer.format) {
        outcome.failure = u"missing_format_description"_s;
        return outcome;
    }
    const auto& format = *buffer.format;
    if (format.formatID != AudioStreamDescription::kLinearPCM) {
        outcome.failure = u"unsupported_format_id=%1"_s.arg(format.formatID);
        return outcome;
    }
    if (buffer.frameCount <= 0)
        return outcome;
    const QString signature = audioFormatSignature(format);
    // The carried position counts samples of the old format, so it means nothing in the new one.
    // The signature is stored before the conversion: a format that cannot be decoded is announced
    // once, while its failure is returned for each buffer.
    if (!m_signature || *m_signature != signature) {
        m_signature = signature;
        m_resampler.reset();
        outcome.newFormat = signature;
    }
    QString failure;
    const auto samples
        = monoFloatSamples(buffer.buffers, format, buffer.frameCount, signature, &failure);
    if (!samples) {
        outcome.failure = failure;
        return outcome;
    }
    if (samples->empty())
        return outcome;
    outcome.pcm
        = m_resampler.resample(samples->data(), qsizetype(samples->size()), format.sampleRate);
    return outcome;
}

} // namespace velliper

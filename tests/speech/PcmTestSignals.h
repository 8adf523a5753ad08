/*
 * Builds signals whose samples are known in advance and reads samples back, so tests can compare
 * against numbers. Writing and reading both go through little-endian 16-bit conversion, whatever
 * the byte order of the host.
 */
#pragma once

#include "speech/AudioConversion.h"

#include <QByteArray>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <vector>

namespace velliper::test {

// A native float32 capture format, interleaved unless `planar`.
inline AudioStreamDescription floatFormat(double rate, quint32 channels, bool planar = false)
{
    AudioStreamDescription f;
    f.sampleRate = rate;
    f.formatFlags = AudioStreamDescription::kFlagFloat
        | (planar ? AudioStreamDescription::kFlagNonInterleaved : 0);
    f.channelsPerFrame = channels;
    f.bitsPerChannel = 32;
    // A planar format has one buffer per channel, so a frame takes 4 bytes in each; interleaved
    // stereo takes 8.
    f.bytesPerFrame = planar ? 4 : 4 * channels;
    return f;
}

// Builders of 16 kHz mono s16le test signals.
inline void appendSample(QByteArray& out, int value)
{
    char bytes[2];
    // The cast wraps values outside the 16-bit range: 40000 would be stored as -25536.
    qToLittleEndian<qint16>(qint16(value), bytes);
    out.append(bytes, 2);
}

// `samples` samples of one constant value.
inline QByteArray constantPcm(qsizetype samples, int value)
{
    QByteArray out;
    out.reserve(samples * 2);
    for (qsizetype i = 0; i < samples; ++i)
        appendSample(out, value);
    return out;
}

// A sine tone of the given peak amplitude.
inline QByteArray tonePcm(qsizetype samples, double amplitude, double frequency = 440,
                          double sampleRate = 16000)
{
    QByteArray out;
    out.reserve(samples * 2);
    // The phase starts at zero in each call, so tones joined end to end may jump at the seam.
    for (qsizetype i = 0; i < samples; ++i)
        appendSample(
            out,
            int(std::lround(
                amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate))));
    return out;
}

inline int sampleAt(const QByteArray& pcm, qsizetype index)
{
    // The index is not checked; it must be at least 0 and below pcm.size() / 2.
    return qFromLittleEndian<qint16>(pcm.constData() + 2 * index);
}

inline std::vector<int> samples(const QByteArray& pcm)
{
    std::vector<int> out;
    // The division leaves out an odd last byte.
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        out.push_back(sampleAt(pcm, i));
    return out;
}

} // namespace velliper::test

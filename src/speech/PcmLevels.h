#pragma once

#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace velliper {

// Sum of squares and peak magnitude of `count` signed 16-bit little-endian samples, in one pass.
// The magnitude of -32768 is 32768.
struct Pcm16Levels
{
    double sumOfSquares = 0;
    qint64 peak = 0;
    qint64 sampleCount = 0;
};

inline Pcm16Levels pcm16Levels(const char* bytes, qsizetype count)
{
    Pcm16Levels levels;
    levels.sampleCount = count;
    qint64 sumSquares = 0; // exact: 2^30 per sample, far from overflow for any real chunk
    int peak = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int v = qFromLittleEndian<qint16>(bytes + 2 * i);
        sumSquares += qint64(v) * v;
        peak = std::max(peak, std::abs(v));
    }
    levels.sumOfSquares = double(sumSquares);
    levels.peak = peak;
    return levels;
}

} // namespace velliper

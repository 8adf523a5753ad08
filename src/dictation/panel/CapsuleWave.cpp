/*
 * Computes the scale of one meter bar from two added sine waves, a weight per bar and the
 * loudness. Silence is decided first and skips the wave, so the calculation below it sees a finite
 * level above the threshold.
 */
#include "dictation/panel/CapsuleWave.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace velliper {

namespace {

struct Tuning
{
    double phaseStep; // per bar index
    double baseSpeed; // of the first wave at level 0, radians per second
    double secondSpeed; // of the second wave at bar 0
    double quietAmplitude; // at level 0
    double amplitudeGain; // per unit of level
    std::array<double, CapsuleWave::maximumBarCount> weights;
};

constexpr Tuning kHigh {1.2,  6.8,  9.2,
                        0.18, 1.25, {0.24, 0.32, 0.42, 0.54, 0.70, 0.92, 1.00, 0.84, 0.68, 0.52}};
constexpr Tuning kLow {0.55, 4.2, 6.5,
                       0.22, 1.2, {0.34, 0.44, 0.56, 0.70, 0.86, 1.00, 0.92, 0.78, 0.66, 0.54}};

constexpr double kSilenceThreshold = 0.015;
constexpr double kSilentScale = 0.24;
// 1 January 2001 in seconds since 1970.
constexpr double kReferenceDate = 978307200.0;

} // namespace

bool CapsuleWave::isSilent(double level)
{
    // NaN and both infinities count as silence, and so does exactly 0.015.
    return !std::isfinite(level) || level <= kSilenceThreshold;
}

double CapsuleWave::barScale(double level, Profile profile, int index, double time)
{
    if (isSilent(level))
        return kSilentScale;
    const Tuning& tuning = profile == Profile::High ? kHigh : kLow;
    // Only the table lookup is clamped: index 12 takes the weight of bar 9 but keeps its own phase
    // in i.
    const double weight = tuning.weights[size_t(std::clamp(index, 0, maximumBarCount - 1))];
    const double i = index;
    const double loudness = std::min(level, 1.0);
    const double first = std::sin(tuning.phaseStep * i + time * (tuning.baseSpeed + 3 * loudness));
    const double second
        = std::sin(time * (0.35 * i + tuning.secondSpeed) + (tuning.phaseStep + 0.72) * i);
    // The movement fades in above silence: level 0.115 gives 0.5, and from 0.215 on it is full.
    const double gate = std::clamp((loudness - kSilenceThreshold) / 0.2, 0.0, 1.0);
    const double motion = std::max(0.62 + gate * (0.26 * first + 0.12 * second), 0.18);
    const double amplitude = tuning.quietAmplitude + tuning.amplitudeGain * loudness;
    // At level 1 the High amplitude is 0.18 + 1.25 = 1.43, so the cap at 1.1 is needed.
    return std::min(std::max(amplitude * weight * motion, 0.2), 1.1);
}

double CapsuleWave::now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDate;
}

} // namespace velliper

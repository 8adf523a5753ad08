/*
 * Turns the levels of successive chunks into at most one rebuild request per segment. Heard input
 * and an issued request both latch, and only reset() clears them; clearSilentStretch() restarts
 * the clock alone.
 */
#include "speech/SilentInputDetector.h"

namespace velliper {

SilentInputDetector::SilentInputDetector(SilentInputDetectorConfig config)
    : m_config(config)
{ }

void SilentInputDetector::reset()
{
    m_silentSince.reset();
    m_didRequestRebuild = false;
    m_hasDetectedInput = false;
}

void SilentInputDetector::clearSilentStretch()
{
    m_silentSince.reset();
}

std::optional<double> SilentInputDetector::update(const AudioLevelMetrics& metrics, double now,
                                                  double segmentStart)
{
    if (m_didRequestRebuild || m_hasDetectedInput)
        return std::nullopt;
    if (now - segmentStart < m_config.grace.count())
        return std::nullopt;
    if (metrics.peak > m_config.peakThreshold || metrics.rms > m_config.rmsThreshold) {
        m_hasDetectedInput = true;
        m_silentSince.reset();
        return std::nullopt;
    }
    // The first silent chunk only starts the clock. If it comes at 0.5 s, a silent chunk at 2.4 s
    // returns 1.9 under the default limit of 1.8 s.
    if (!m_silentSince) {
        m_silentSince = now;
        return std::nullopt;
    }
    const double silent = now - *m_silentSince;
    if (silent < m_config.silent.count())
        return std::nullopt;
    m_didRequestRebuild = true;
    return silent;
}

} // namespace velliper

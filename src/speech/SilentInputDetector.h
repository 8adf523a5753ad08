#pragma once

#include "foundation/Duration.h"
#include "speech/AudioConversion.h"

#include <optional>

namespace velliper {

// When a segment's input counts as digitally silent (a dead device rather than a quiet room).
// Levels are on the full scale 1.0.
struct SilentInputDetectorConfig
{
    // The start of a segment is never judged: devices open with a moment of zeros.
    Seconds grace {0.4};
    // A chunk above either level is input, and the segment is not checked again.
    float peakThreshold = 1e-4f;
    float rmsThreshold = 3e-5f;
    // Silence this long, counted from the first silent chunk after the grace, asks for the one
    // rebuild of the segment.
    Seconds silent {1.8};
};

// Decides chunk by chunk whether the capture of a segment should be rebuilt because its input
// stayed digitally silent: at most once per segment, never after real input was seen. A plain
// value used on the capture thread.
class SilentInputDetector
{
public:
    explicit SilentInputDetector(SilentInputDetectorConfig config = {});

    // A new segment: every judgement starts over.
    void reset();
    // Forgets the silent stretch under way, keeping what the segment has already shown.
    void clearSilentStretch();

    // One converted chunk of a capturing segment at `now`. Returns the silent stretch's length
    // when the rebuild is due; from then on nothing more for this segment.
    std::optional<double> update(const AudioLevelMetrics& metrics, double now, double segmentStart);

    const SilentInputDetectorConfig& config() const { return m_config; }

private:
    SilentInputDetectorConfig m_config;
    std::optional<double> m_silentSince;
    bool m_didRequestRebuild = false;
    bool m_hasDetectedInput = false;
};

} // namespace velliper

#pragma once

#include <QByteArray>

namespace velliper {

struct VoicePauseCompressionConfig
{
    double frameMs = 20;
    double minimumPauseMs = 900;
    // 0 or less: no middle-length runs.
    double activityPauseMs = 520;
    double keepPauseMs = 520;
    qint64 amplitudeThreshold = 620;
    double tailProtectionMs = 2500;
    double rmsNoiseMultiplier = 1.9;
    double rmsThresholdMultiplier = 0.42;
    double peakNoiseMultiplier = 4.5;
    // 0 or less turns the activity meter off.
    double activityLevelThreshold = 0.08;
    double activitySilenceRatio = 0.72;
};

struct VoicePauseCompressionResult
{
    QByteArray processedPCM;
    qint64 removedRangeCount = 0;
    qint64 activitySilenceRangeCount = 0;
    double noiseFloorRMS = 0;
    double pauseRMSThreshold = 0;
    qint64 pausePeakThreshold = 0;
    double tailProtectedMs = 0;
};

// Removes long pauses inside a finished recording of 16-bit mono PCM, keeping a short stretch of
// silence at each side and never touching the end. Stateless; never fails.
namespace VoicePauseCompressor {
VoicePauseCompressionResult compress(const QByteArray& pcmData, double sampleRate,
                                     const VoicePauseCompressionConfig& config);
}

} // namespace velliper

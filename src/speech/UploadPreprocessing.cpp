/*
 * Prepares recorded PCM for upload by shortening its pauses and measuring what that saved.
 * preprocessPCMForASR() runs the compressor with the default settings, chooses between the
 * shortened and the original audio, and fills in the durations that the telemetry headers and
 * metrics report. The durations come from byte counts, so they hold only for 16 kHz mono 16-bit
 * input.
 */
#include "speech/UploadPreprocessing.h"

#include "core/UsageTelemetry.h"
#include "foundation/Logging.h"
#include "foundation/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {
// 16000 samples a second at 2 bytes each.
constexpr double kBytesPerSecond = 32000.0;
// 8000 / 32000 gives the quarter second below which a shortened result is rejected.
constexpr qsizetype kMinimumProcessedBytes = 8000;
} // namespace

QMap<QString, QString> TrimResult::telemetryHeaders() const
{
    return {
        {u"X-Velliper-ASR-Trim-Original-Seconds"_s, formatFixed3(originalSeconds)},
        {u"X-Velliper-ASR-Trim-Processed-Seconds"_s, formatFixed3(processedSeconds)},
        {u"X-Velliper-ASR-Trim-Saved-Seconds"_s, formatFixed3(savedSeconds)},
        {u"X-Velliper-ASR-Trim-Applied"_s, applied ? u"1"_s : u"0"_s},
    };
}

VoicePauseCompressionConfig uploadPauseCompressionConfig(const VoiceSilenceTrimConfig& settings)
{
    VoicePauseCompressionConfig config;
    config.frameMs = settings.frameMilliseconds;
    // The floors override the defaults of VoiceSilenceTrimConfig: 260 ms becomes 900 and 300 ms
    // becomes 520. Only settings above these floors change the result.
    config.minimumPauseMs = std::max(900.0, settings.minimumSilenceMilliseconds);
    config.keepPauseMs = std::max(520.0, settings.keepPauseMilliseconds);
    // Capped so that the band of middle-length pauses, from this value up to the minimum pause,
    // never turns negative. The defaults give 520 to 900 ms; a keep length of 1000 ms with a 900
    // ms minimum gives 900 and an empty band.
    config.activityPauseMs = std::min(config.keepPauseMs, config.minimumPauseMs);
    config.amplitudeThreshold = settings.amplitudeThreshold;
    config.tailProtectionMs = 2500;
    config.rmsNoiseMultiplier = 1.9;
    config.rmsThresholdMultiplier = 0.42;
    config.peakNoiseMultiplier = 4.5;
    config.activityLevelThreshold = 0.08;
    config.activitySilenceRatio = 0.72;
    return config;
}

QByteArray compressBreathingPauses(const QByteArray& pcm, const VoiceSilenceTrimConfig& settings)
{
    const auto result
        = VoicePauseCompressor::compress(pcm, 16000, uploadPauseCompressionConfig(settings));
    qCInfo(lcAudioInput(), "[AudioInput] pauseCompress threshold peak=%lld rms=%f noiseFloorRMS=%f",
           static_cast<long long>(result.pausePeakThreshold), result.pauseRMSThreshold,
           result.noiseFloorRMS);
    qCInfo(lcAudioInput(),
           "[AudioInput] pauseCompress removedRanges=%lld activityRanges=%lld tailProtectedMs=%f",
           static_cast<long long>(result.removedRangeCount),
           static_cast<long long>(result.activitySilenceRangeCount), result.tailProtectedMs);
    return result.processedPCM;
}

TrimResult preprocessPCMForASR(const QByteArray& pcm)
{
    TrimResult result;
    result.originalSeconds = double(pcm.size()) / kBytesPerSecond;
    if (pcm.isEmpty()) {
        result.processedPCM = pcm;
        return result;
    }

    const QByteArray compressed = compressBreathingPauses(pcm, VoiceSilenceTrimConfig {});
    if (compressed.size() >= kMinimumProcessedBytes) {
        result.processedPCM = compressed;
    } else {
        // A recording that was under 8000 bytes to begin with also lands here, so the event is
        // sent only if bytes had really been cut.
        result.processedPCM = pcm;
        if (compressed.size() < pcm.size()) {
            UsageTelemetry::shared().recordDiagnosticEventAsync(
                u"audio_trim_reverted"_s,
                {{u"original_bytes"_s, QString::number(pcm.size())},
                 {u"trimmed_bytes"_s, QString::number(compressed.size())}},
                false);
        }
    }
    result.processedSeconds = double(result.processedPCM.size()) / kBytesPerSecond;
    result.savedSeconds = std::max(0.0, result.originalSeconds - result.processedSeconds);
    // A saving of 10 ms or less is reported as not applied. The flag is for reporting only;
    // processedPCM has been chosen by then.
    result.applied = result.savedSeconds > 0.01;
    qCInfo(lcAudioInput(),
           "[AudioInput] pauseCompress originalSec=%f processedSec=%f savedSec=%f applied=%d",
           result.originalSeconds, result.processedSeconds, result.savedSeconds,
           result.applied ? 1 : 0);
    return result;
}

} // namespace velliper

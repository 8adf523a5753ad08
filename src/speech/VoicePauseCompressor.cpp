/*
 * Shortens long quiet stretches in a finished recording. The PCM is split into frames, a noise
 * floor taken from the quieter frames sets the thresholds, and each frame is marked quiet or not.
 * An optional pass with a voice activity meter gives a second opinion, used for runs of middle
 * length. Runs of quiet frames then become cuts, and the output is copied around them; without
 * cuts, the input is returned as it came.
 */
#include "speech/VoicePauseCompressor.h"

#include "speech/PcmLevels.h"
#include "speech/VoiceActivityMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velliper {

namespace {

// A slice covering the samples from start up to but not including end; the last one may be
// shorter. The two flags are filled in by later passes.
struct Frame
{
    qsizetype start = 0; // sample index
    qsizetype end = 0;
    qint64 peak = 0;
    double rms = 0;
    bool quiet = false;
    bool activitySilent = false;
};

qint64 truncated(double value)
{
    return qint64(std::trunc(value));
}

} // namespace

VoicePauseCompressionResult
VoicePauseCompressor::compress(const QByteArray& pcmData, double sampleRate,
                               const VoicePauseCompressionConfig& config)
{
    VoicePauseCompressionResult result;
    result.tailProtectedMs = config.tailProtectionMs;
    if (pcmData.size() < 2) {
        result.processedPCM = pcmData;
        return result;
    }

    // An odd last byte is not measured, but the final append still copies it to the output.
    const qsizetype sampleCount = pcmData.size() / 2;
    const qint64 samplesPerFrame
        = std::max<qint64>(1, truncated(sampleRate * config.frameMs / 1000));
    const qint64 minimumPauseFrames
        = std::max<qint64>(1, truncated(config.minimumPauseMs / config.frameMs));
    // The kept silence is split between the two sides of a cut: 520 ms in 20 ms frames is 26, so
    // 13 stay after the speech before it and 13 ahead of the speech that follows.
    const double k = config.keepPauseMs / config.frameMs;
    const qint64 keepFrames = std::max<qint64>(1, truncated(k));
    const qint64 headKeepFrames = k > 1 ? keepFrames / 2 : 1;
    const qint64 tailKeepFrames = std::max<qint64>(1, keepFrames - headKeepFrames);
    const qint64 minimumRemovalFrames = std::max<qint64>(1, truncated(100 / config.frameMs));
    const qint64 tailProtectionFrames
        = std::max<qint64>(keepFrames, truncated(config.tailProtectionMs / config.frameMs));
    // With the maximum as the limit, every run falls into the first case below, where only the
    // minimum pause counts.
    const qint64 activityPauseFrames = config.activityPauseMs > 0
        ? std::max<qint64>(1, truncated(config.activityPauseMs / config.frameMs))
        : std::numeric_limits<qint64>::max();

    const char* bytes = pcmData.constData();
    std::vector<Frame> frames;
    frames.reserve(size_t(sampleCount / samplesPerFrame + 1));
    std::vector<double> rmsValues;
    rmsValues.reserve(frames.capacity());
    for (qsizetype start = 0; start < sampleCount; start += samplesPerFrame) {
        const qsizetype end = std::min<qsizetype>(sampleCount, start + samplesPerFrame);
        const auto levels = pcm16Levels(bytes + 2 * start, end - start);
        Frame frame;
        frame.start = start;
        frame.end = end;
        frame.peak = levels.peak;
        frame.rms = std::sqrt(levels.sumOfSquares / double(std::max<qsizetype>(1, end - start)));
        frames.push_back(frame);
        rmsValues.push_back(frame.rms);
    }

    const qint64 n = qint64(frames.size());
    // Takes the RMS a fifth of the way up the sorted values, such as index 2 of 11 frames.
    // nth_element reorders rmsValues, which is harmless because each frame has its own copy.
    const qint64 floorIndex = std::min<qint64>(n - 1, truncated(0.2 * double(n - 1)));
    std::nth_element(rmsValues.begin(), rmsValues.begin() + floorIndex, rmsValues.end());
    // At least 1, so a recording with digital silence does not get a floor of zero.
    const double noiseFloorRMS = std::max(rmsValues[size_t(floorIndex)], 1.0);
    // The larger of a noise-based and a fixed limit wins. With the default configuration and a
    // floor of 100, the RMS limit is max(190, 260.4) = 260.4 and the peak limit max(620, 450) =
    // 620.
    const double rmsThreshold
        = std::max(noiseFloorRMS * config.rmsNoiseMultiplier,
                   config.rmsThresholdMultiplier * double(config.amplitudeThreshold));
    const qint64 peakThreshold = std::max<qint64>(
        config.amplitudeThreshold, truncated(noiseFloorRMS * config.peakNoiseMultiplier));
    result.noiseFloorRMS = noiseFloorRMS;
    result.pauseRMSThreshold = rmsThreshold;
    result.pausePeakThreshold = peakThreshold;

    // Both limits must hold, so a short click with a low RMS but a high peak still breaks a quiet
    // run.
    for (auto& frame : frames)
        frame.quiet = frame.rms <= rmsThreshold && frame.peak <= peakThreshold;

    if (config.activityLevelThreshold > 0 && sampleRate > 0) {
        // The meter remembers earlier frames, so each call needs a new one and the frames must go
        // through it in order.
        VoiceActivityMeter meter(VoiceActivityMeterConfig::microphoneCapture());
        for (auto& frame : frames) {
            const qsizetype samples = frame.end - frame.start;
            const auto step
                = meter.update(float(frame.rms / 32767.0), float(double(frame.peak) / 32767.0),
                               double(std::max<qsizetype>(1, samples)) / sampleRate);
            frame.activitySilent
                = !step.isSpeech && step.displayLevel <= config.activityLevelThreshold;
        }
    }

    struct Cut
    {
        qsizetype startSample;
        qsizetype endSample;
    };
    std::vector<Cut> cuts;
    // Negative when the recording is shorter than the protected tail; every run then starts at or
    // after it and nothing is cut.
    const qint64 tailStart = n - tailProtectionFrames;
    qint64 index = 0;
    while (index < n) {
        if (!frames[size_t(index)].quiet) {
            ++index;
            continue;
        }
        const qint64 runStart = index;
        qint64 runEnd = index;
        while (runEnd < n && frames[size_t(runEnd)].quiet)
            ++runEnd;
        // Moved past the run before the checks below, so that their continue statements cannot
        // visit it again.
        index = runEnd;
        if (runStart >= tailStart)
            continue;

        const qint64 length = runEnd - runStart;
        bool eligible = false;
        bool activityRange = false;
        // The default lengths are 26 and 45 frames. Shorter runs than 26 stay, and runs of 45 or
        // more are always eligible. One of 30 frames needs 22 that the meter found silent, since
        // 22 / 30 reaches 0.72 and 21 / 30 does not.
        if (length < activityPauseFrames) {
            eligible = length >= minimumPauseFrames;
        } else if (length < minimumPauseFrames) {
            qint64 silent = 0;
            for (qint64 f = runStart; f < runEnd; ++f)
                silent += frames[size_t(f)].activitySilent ? 1 : 0;
            eligible = double(silent) / double(length) >= config.activitySilenceRatio;
            activityRange = eligible;
        } else {
            eligible = true;
        }
        if (!eligible)
            continue;

        // A run that reaches into the protected tail is cut only up to its start. For frames 100
        // to 159 ahead of the tail, keeping 13 on each side removes 113 to 146, which is 34 frames
        // or 0.68 s.
        const qint64 last = std::min(runEnd - 1, tailStart - 1);
        // A run at the very beginning has no speech before it, so the cut starts at frame 0 and
        // the full keep length stays in front of the first speech.
        const qint64 first = runStart == 0 ? 0 : runStart + headKeepFrames;
        const qint64 cutLast = runStart == 0 ? last - keepFrames : last - tailKeepFrames;
        if (cutLast - first + 1 < minimumRemovalFrames)
            continue;
        cuts.push_back({frames[size_t(first)].start, frames[size_t(cutLast)].end});
        if (activityRange)
            ++result.activitySilenceRangeCount;
    }

    if (cuts.empty()) {
        result.processedPCM = pcmData;
        result.activitySilenceRangeCount = 0;
        return result;
    }

    QByteArray output;
    output.reserve(pcmData.size());
    qsizetype cursor = 0; // byte offset
    for (const auto& cut : cuts) {
        // The cuts are in ascending order and do not overlap, so one forward pass is enough.
        // Sample indexes are doubled into byte offsets.
        output.append(bytes + cursor, 2 * cut.startSample - cursor);
        cursor = 2 * cut.endSample;
    }
    output.append(bytes + cursor, pcmData.size() - cursor);
    if (output.isEmpty()) {
        result.processedPCM = pcmData;
        result.activitySilenceRangeCount = 0;
        return result;
    }
    result.processedPCM = output;
    result.removedRangeCount = qint64(cuts.size());
    return result;
}

} // namespace velliper

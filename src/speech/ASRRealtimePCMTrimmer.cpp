/*
 * Cuts a PCM stream into fixed frames, sends speech on at once and holds silence until speech or
 * the end of the recording shows how long the pause was. append feeds whole frames to process and
 * keeps the rest for the next chunk; finish handles that rest and the last pause, so it has to
 * come after the last append. A short pause is released whole, while a long one keeps only chosen
 * frames from its edges. The run is counted separately from the frames held, which keeps memory
 * bounded while its true length stays known.
 */
#include "speech/ASRRealtimePCMTrimmer.h"

#include "speech/PcmLevels.h"

#include <algorithm>
#include <cmath>

namespace velliper {

// The frame length divides the durations, so it must not be zero. The defaults give frames of
// 16000 * 2 * 20 / 1000 = 640 bytes, trimming from 30 frames on, a kept pause of 20 split into 10
// and 10, 35 frames at the end, and at most 45 held.
ASRRealtimePCMTrimmer::ASRRealtimePCMTrimmer(const ASRRealtimeTrimConfig& config)
    : m_config(config)
{
    const qint64 frameMs = config.frameMilliseconds;
    m_frameBytes = std::max<qint64>(2, config.sampleRate * 2 * frameMs / 1000);
    m_minimumSilenceFrames = std::max<qint64>(1, config.minimumSilenceMilliseconds / frameMs);
    m_keepPauseFrames = std::max<qint64>(1, config.keepPauseMilliseconds / frameMs);
    const qint64 k = config.keepPauseMilliseconds / frameMs;
    m_initialPauseFrames = k > 1 ? k / 2 : 1;
    m_preSpeechFrames = std::max<qint64>(1, m_keepPauseFrames - m_initialPauseFrames);
    m_endProtectionFrames = std::max<qint64>(1, config.endProtectionMilliseconds / frameMs);
    m_maximumRetainedSilenceFrames = m_initialPauseFrames + m_endProtectionFrames;
    m_pendingSilenceFrames.reserve(size_t(m_maximumRetainedSilenceFrames) + 1);
}

QByteArray ASRRealtimePCMTrimmer::append(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return {};
    m_originalBytes += chunk.size();
    m_inputRemainder.append(chunk);

    QByteArray output;
    qsizetype offset = 0;
    // Chunks need not match frames: 1000 bytes give one frame of 640 and leave 360, and the next
    // 1000 make 1360, which is two frames and 80 left.
    while (m_inputRemainder.size() - offset >= m_frameBytes) {
        output.append(process(m_inputRemainder.constData() + offset, m_frameBytes));
        offset += m_frameBytes;
    }
    // Removed once after the loop, because process reads straight from this buffer and the offset
    // counts from its old start.
    m_inputRemainder.remove(0, offset);
    m_emittedBytes += output.size();
    return output;
}

QByteArray ASRRealtimePCMTrimmer::finish()
{
    QByteArray output;
    // Drops a trailing odd byte, which is only half a sample: of 101 bytes, 100 are processed.
    const qsizetype even = m_inputRemainder.size() & ~qsizetype(1);
    if (even > 0)
        output = process(m_inputRemainder.constData(), even);
    m_inputRemainder.clear();
    // If the rest was speech, process has already released the pause before it and this adds
    // nothing; if it was silence, it has joined the run released here.
    output.append(flushPendingSilenceForFinish());
    m_emittedBytes += output.size();
    return output;
}

QByteArray ASRRealtimePCMTrimmer::process(const char* frame, qsizetype length)
{
    if (isSilence(frame, length)) {
        appendPendingSilence(frame, length);
        return {};
    }
    QByteArray result = flushPendingSilenceBeforeSpeech();
    result.append(frame, length);
    m_speechBytes += length;
    m_hasSeenSpeech = true;
    return result;
}

bool ASRRealtimePCMTrimmer::isSilence(const char* frame, qsizetype length)
{
    if (length < 2)
        return true;
    const auto levels = pcm16Levels(frame, length / 2);
    // Until a silent frame has been measured, a floor of 80 is assumed. By default the limits are
    // then max(152, 260.4) for the RMS and max(620, 360) for the peak, so the fixed limits rule
    // until the room gets louder.
    const double floor = m_noiseFloorRMS ? std::max(*m_noiseFloorRMS, 1.0) : 80.0;
    const double rmsThreshold
        = std::max(m_config.rmsNoiseMultiplier * floor,
                   m_config.rmsThresholdMultiplier * double(m_config.amplitudeThreshold));
    const qint64 peakThreshold = std::max<qint64>(
        m_config.amplitudeThreshold, qint64(std::trunc(floor * m_config.peakNoiseMultiplier)));
    const double rms = std::sqrt(levels.sumOfSquares / double(levels.sampleCount));
    if (rms > rmsThreshold || levels.peak > peakThreshold)
        return false;
    // The first silent frame replaces the assumed floor; later ones move it by 8 percent, so 50
    // followed by a frame at 100 gives 54. Frames taken as speech return earlier and never raise
    // it.
    const double alpha = m_noiseFloorRMS ? 0.08 : 1.0;
    m_noiseFloorRMS = floor + alpha * (rms - floor);
    return true;
}

void ASRRealtimePCMTrimmer::appendPendingSilence(const char* frame, qsizetype length)
{
    ++m_pendingSilenceFrameCount;
    // When full, the oldest frame after the opening part is dropped, so the start and the most
    // recent end of the pause remain. By default the 46th frame pushes out index 10, leaving the
    // first 10 and the latest 35.
    if (qint64(m_pendingSilenceFrames.size()) >= m_maximumRetainedSilenceFrames)
        m_pendingSilenceFrames.erase(m_pendingSilenceFrames.begin() + m_initialPauseFrames);
    m_pendingSilenceFrames.emplace_back(frame, length);
}

// A pause between words keeps its start and its end: 40 silent frames become 10 plus 10. Silence
// before the first speech has no word to trail off from, so only its last 20 frames are kept.
QByteArray ASRRealtimePCMTrimmer::flushPendingSilenceBeforeSpeech()
{
    return releasePendingSilence([this] {
        return m_hasSeenSpeech ? selectedPendingFrames(m_initialPauseFrames, m_preSpeechFrames)
                               : lastPendingFrames(m_keepPauseFrames);
    });
}

QByteArray ASRRealtimePCMTrimmer::flushPendingSilenceForFinish()
{
    return releasePendingSilence([this] { return lastPendingFrames(m_endProtectionFrames); });
}

QByteArray ASRRealtimePCMTrimmer::releasePendingSilence(
    const std::function<std::vector<const QByteArray*>()>& keptOfALongRun)
{
    if (m_pendingSilenceFrameCount == 0)
        return {};
    QByteArray released;
    // The true length of the run decides, not the number of frames still held.
    if (m_pendingSilenceFrameCount < m_minimumSilenceFrames) {
        released = joined(selectedPendingFrames(m_pendingSilenceFrameCount, 0));
    } else {
        const auto frames = keptOfALongRun();
        if (qint64(frames.size()) < m_pendingSilenceFrameCount)
            ++m_removedSilenceRuns;
        // The chosen frames are pointers into the pending list, so they have to be joined before
        // clearPending empties it.
        released = joined(frames);
    }
    clearPending();
    return released;
}

std::vector<const QByteArray*>
ASRRealtimePCMTrimmer::selectedPendingFrames(qint64 prefixCount, qint64 suffixCount) const
{
    std::vector<const QByteArray*> frames;
    const qint64 held = qint64(m_pendingSilenceFrames.size());
    if (prefixCount + suffixCount >= m_pendingSilenceFrameCount) {
        for (const auto& frame : m_pendingSilenceFrames)
            frames.push_back(&frame);
        return frames;
    }
    const qint64 prefix = std::min(prefixCount, held);
    // Limited to what the prefix left over, so that no frame is picked twice.
    const qint64 suffix = std::min(suffixCount, held - prefix);
    for (qint64 i = 0; i < prefix; ++i)
        frames.push_back(&m_pendingSilenceFrames[size_t(i)]);
    for (qint64 i = held - suffix; i < held; ++i)
        frames.push_back(&m_pendingSilenceFrames[size_t(i)]);
    return frames;
}

std::vector<const QByteArray*> ASRRealtimePCMTrimmer::lastPendingFrames(qint64 count) const
{
    std::vector<const QByteArray*> frames;
    const qint64 held = qint64(m_pendingSilenceFrames.size());
    for (qint64 i = std::max<qint64>(0, held - count); i < held; ++i)
        frames.push_back(&m_pendingSilenceFrames[size_t(i)]);
    return frames;
}

QByteArray ASRRealtimePCMTrimmer::joined(const std::vector<const QByteArray*>& frames)
{
    qsizetype total = 0;
    for (const auto* frame : frames)
        total += frame->size();
    QByteArray out;
    out.reserve(total);
    for (const auto* frame : frames)
        out.append(*frame);
    return out;
}

void ASRRealtimePCMTrimmer::clearPending()
{
    m_pendingSilenceFrames.clear();
    m_pendingSilenceFrameCount = 0;
}

} // namespace velliper

#pragma once

#include <QByteArray>

#include <functional>
#include <optional>
#include <vector>

namespace velliper {

struct ASRRealtimeTrimConfig
{
    qint64 sampleRate = 16000;
    qint64 frameMilliseconds = 20;
    qint64 minimumSilenceMilliseconds = 600;
    qint64 keepPauseMilliseconds = 400;
    qint64 endProtectionMilliseconds = 700;
    qint64 amplitudeThreshold = 620;
    double rmsNoiseMultiplier = 1.9;
    double rmsThresholdMultiplier = 0.42;
    double peakNoiseMultiplier = 4.5;

    // What the voice pipeline builds every streaming session with.
    static ASRRealtimeTrimConfig voicePipeline() { return {}; }

    friend bool operator==(const ASRRealtimeTrimConfig&, const ASRRealtimeTrimConfig&) = default;
};

// Shortens pauses in 16 kHz mono s16le PCM while it streams: speech passes at once, silence is
// held until the length of the pause is known. Pure computation; one owner, no locks.
class ASRRealtimePCMTrimmer
{
public:
    explicit ASRRealtimePCMTrimmer(const ASRRealtimeTrimConfig& config = {});

    // Takes one chunk in capture order; returns the bytes to send now (often none).
    QByteArray append(const QByteArray& chunk);
    // Once, at the end of the recording: the bytes still to send.
    QByteArray finish();

    qint64 originalBytes() const noexcept { return m_originalBytes; }
    qint64 emittedBytes() const noexcept { return m_emittedBytes; }
    qint64 speechBytes() const noexcept { return m_speechBytes; }
    qint64 removedSilenceRuns() const noexcept { return m_removedSilenceRuns; }

    qint64 frameBytes() const noexcept { return m_frameBytes; }
    qint64 minimumSilenceFrames() const noexcept { return m_minimumSilenceFrames; }
    qint64 keepPauseFrames() const noexcept { return m_keepPauseFrames; }
    qint64 initialPauseFrames() const noexcept { return m_initialPauseFrames; }
    qint64 preSpeechFrames() const noexcept { return m_preSpeechFrames; }
    qint64 endProtectionFrames() const noexcept { return m_endProtectionFrames; }
    qint64 maximumRetainedSilenceFrames() const noexcept { return m_maximumRetainedSilenceFrames; }
    qsizetype heldSilenceFrames() const noexcept
    {
        return qsizetype(m_pendingSilenceFrames.size());
    }
    std::optional<double> noiseFloorRMS() const noexcept { return m_noiseFloorRMS; }

private:
    QByteArray process(const char* frame, qsizetype length);
    bool isSilence(const char* frame, qsizetype length);
    void appendPendingSilence(const char* frame, qsizetype length);
    QByteArray flushPendingSilenceBeforeSpeech();
    QByteArray flushPendingSilenceForFinish();
    // Releases the held silence: all of a run too short to trim, else what `keptOfALongRun` picks.
    QByteArray
    releasePendingSilence(const std::function<std::vector<const QByteArray*>()>& keptOfALongRun);
    std::vector<const QByteArray*> selectedPendingFrames(qint64 prefixCount,
                                                         qint64 suffixCount) const;
    std::vector<const QByteArray*> lastPendingFrames(qint64 count) const;
    static QByteArray joined(const std::vector<const QByteArray*>& frames);
    void clearPending();

    ASRRealtimeTrimConfig m_config;
    qint64 m_frameBytes;
    qint64 m_minimumSilenceFrames;
    qint64 m_keepPauseFrames;
    qint64 m_initialPauseFrames;
    qint64 m_preSpeechFrames;
    qint64 m_endProtectionFrames;
    qint64 m_maximumRetainedSilenceFrames;

    QByteArray m_inputRemainder;
    std::vector<QByteArray> m_pendingSilenceFrames;
    qint64 m_pendingSilenceFrameCount = 0;
    bool m_hasSeenSpeech = false;
    std::optional<double> m_noiseFloorRMS;
    qint64 m_originalBytes = 0;
    qint64 m_emittedBytes = 0;
    qint64 m_speechBytes = 0;
    qint64 m_removedSilenceRuns = 0;
};

} // namespace velliper

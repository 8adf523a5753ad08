#pragma once

#include "speech/RecognitionTypes.h"
#include "speech/VoicePauseCompressor.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace velliper {

// The settings the upload path hands to the pause compressor.
struct VoiceSilenceTrimConfig
{
    double frameMilliseconds = 20;
    double minimumSilenceMilliseconds = 260;
    double keepPauseMilliseconds = 300;
    qint64 amplitudeThreshold = 620;
};

// Which PCM is uploaded and what the preprocessing did to it.
struct TrimResult
{
    QByteArray processedPCM;
    double originalSeconds = 0;
    double processedSeconds = 0;
    double savedSeconds = 0;
    bool applied = false;

    QMap<QString, QString> telemetryHeaders() const;
    TrimMetrics metrics() const
    {
        return {originalSeconds, processedSeconds, savedSeconds, applied};
    }
};

// The compressor configuration of the upload path: the two pause lengths raised to their floors.
VoicePauseCompressionConfig uploadPauseCompressionConfig(const VoiceSilenceTrimConfig& settings);

// Compresses breathing pauses in 16 kHz mono PCM; never fails.
QByteArray compressBreathingPauses(const QByteArray& pcm, const VoiceSilenceTrimConfig& settings);

// Shortens the pauses and keeps the result only when at least 0.25 s is left.
TrimResult preprocessPCMForASR(const QByteArray& pcm);

} // namespace velliper

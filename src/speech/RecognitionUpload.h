#pragma once

#include "core/VoiceOutputMode.h"
#include "speech/RecognitionTypes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>
#include <stop_token>

namespace velliper {

// The one-shot recognition of a finished recording: its breathing pauses shortened, wrapped as
// WAV and posted as multipart/form-data to "api/asr" through the staged network client, with one
// token refresh and resend when the service answers 401. Thread-safe; recognize() blocks.
class RecognitionUpload
{
public:
    explicit RecognitionUpload(QUrl endpoint);

    // Throws ASRError, AuthSessionExpiredError, the transport's error, or the decoding error of
    // a success answer. `recordingSessionID` names the recording in every event ("" for none).
    ASRResult recognize(const QByteArray& pcm, VoiceOutputMode mode,
                        const std::optional<QString>& requestID, const QString& recordingSessionID,
                        std::stop_token stop = {});

    QUrl endpoint() const { return m_endpoint; }
    // The PCM the last upload sent, whatever its outcome.
    QByteArray lastProcessedPCM() const;
    // The text of the last successful recognition.
    QString lastRecognizedText() const;
    void clearLastRecognizedText();
    // Forgets the last text and the last prepared audio, so that a failed upload cannot be read
    // as giving an earlier recording's.
    void clearLastRecognition();

private:
    const QUrl m_endpoint;
    mutable std::mutex m_mutex; // the two results, read by the pipeline on another thread
    QByteArray m_lastProcessedPCM;
    QString m_lastRecognizedText;
};

// The signed-in user of the account session ("account.currentUserID" in the app-group settings,
// trimmed); nothing while signed out.
std::optional<QString> signedInUserID();

} // namespace velliper

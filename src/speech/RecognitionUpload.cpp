/*
 * Sends one recording to the recognition service and turns the answer into text or an exception.
 * The audio is trimmed, wrapped and posted in a single blocking call on the caller's thread, and a
 * 401 leads to one session refresh and one resend. Diagnostic events mark the start and the
 * failures along the way, tied together by the recording's session ID. The last audio and text are
 * kept for other threads under a mutex that is held only to copy or change them, not during the
 * network request.
 */
#include "speech/RecognitionUpload.h"

#include "account/AccountSessionKeys.h"
#include "core/NetworkClient.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "speech/RecognitionUploadBody.h"
#include "speech/SessionRefresher.h"
#include "speech/UploadPreprocessing.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Turns PCM bytes into seconds: 160000 bytes count as 5.0 seconds. The timeout, the telemetry and
// the returned duration all rest on it, so it has to match the format of the PCM passed in.
constexpr double kBytesPerSecond = 32000.0;
// The length of the data exceeds what the request can carry.
constexpr qint64 kDataLengthExceedsMaximum = -1103;

void record(const QString& name, const DiagnosticAttributes& attributes)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, false);
}

int statusOf(const HttpResult& result)
{
    return result.response.statusCode;
}

} // namespace

std::optional<QString> signedInUserID()
{
    return AccountSessionKeys::currentUserID.value();
}

RecognitionUpload::RecognitionUpload(QUrl endpoint)
    : m_endpoint(std::move(endpoint))
{ }

QByteArray RecognitionUpload::lastProcessedPCM() const
{
    std::lock_guard lock(m_mutex);
    return m_lastProcessedPCM;
}

QString RecognitionUpload::lastRecognizedText() const
{
    std::lock_guard lock(m_mutex);
    return m_lastRecognizedText;
}

void RecognitionUpload::clearLastRecognizedText()
{
    std::lock_guard lock(m_mutex);
    m_lastRecognizedText.clear();
}

void RecognitionUpload::clearLastRecognition()
{
    std::lock_guard lock(m_mutex);
    m_lastRecognizedText.clear();
    m_lastProcessedPCM.clear();
}

ASRResult RecognitionUpload::recognize(const QByteArray& pcm, VoiceOutputMode mode,
                                       const std::optional<QString>& requestID,
                                       const QString& recordingSessionID, std::stop_token stop)
{
    const QString modeText = rawValue(mode);
    const auto sessionAttribute = std::pair {u"recording_session_id"_s, recordingSessionID};
    // An empty recording ends here before either stored result changes; clearLastRecognition() is
    // what forgets an earlier one.
    if (pcm.isEmpty()) {
        record(u"audio_capture_empty"_s, {sessionAttribute, {u"mode"_s, modeText}});
        throw ASRError(ASRError::Case::EmptyAudioCapture);
    }

    const TrimResult trim = preprocessPCMForASR(pcm);
    {
        // Stored before anything below can throw, so the audio can still be read after a failure.
        // The narrow scope lets readers in while the upload runs.
        std::lock_guard lock(m_mutex);
        m_lastProcessedPCM = trim.processedPCM;
    }
    const qsizetype bytes = trim.processedPCM.size();
    // Measured on the trimmed audio, so this is the length sent, not the length recorded.
    const double seconds = double(bytes) / kBytesPerSecond;
    const DiagnosticAttributes sizeAttributes {
        sessionAttribute,
        {u"bytes"_s, QString::number(bytes)},
        {u"audio_seconds"_s, formatFixed3(seconds)},
    };
    const auto wav = wrapPCMasWAV(trim.processedPCM);
    if (!wav)
        throw URLError(kDataLengthExceedsMaximum);

    HttpRequest request(m_endpoint);
    request.method = u"POST"_s;
    request.timeoutInterval = recognitionUploadTimeout(seconds);

    // Checked before the start event, so an attempt while signed out records no upload.
    if (!signedInUserID())
        throw AuthSessionExpiredError(u"未登录"_s);

    // The header and the body must carry the same boundary, or the service cannot find the audio
    // part.
    const QString boundary = makeMultipartBoundary();
    request.setHeader(u"Content-Type"_s, u"multipart/form-data; boundary="_s + boundary);
    if (requestID && !requestID->isEmpty())
        request.setHeader(u"X-Velliper-ASR-Request-ID"_s, *requestID);
    UsageTelemetry::shared().applyCommonHeaders(request, modeText, seconds,
                                                trim.telemetryHeaders());
    request.body = makeMultipart(*wav, boundary);

    // A copy, so the mode goes into the start event but not into the later ones built from
    // sizeAttributes.
    auto start = sizeAttributes;
    start.insert(u"mode"_s, modeText);
    record(u"asr_upload_start"_s, start);

    const std::shared_ptr<NetworkClient> client = NetworkClient::shared();
    HttpResult result;
    try {
        // Only a request that gave no answer throws here; an HTTP error status comes back as a
        // result and is judged below.
        result = client->data(request, u"asr"_s, true, stop);
    } catch (const std::exception& error) {
        auto failed = sizeAttributes;
        failed.insert(u"error"_s, describeDiagnosticError(error));
        record(u"asr_upload_failed"_s, failed);
        throw;
    }

    if (statusOf(result) == 401) {
        auto failed = sizeAttributes;
        failed.insert(u"status"_s, u"401"_s);
        record(u"asr_upload_failed"_s, failed);
        // Taken from the first answer, because the resend overwrites result.
        const QString detail = errorDetail(result.body).value_or(u"HTTP 401"_s);
        record(u"asr_auth_rejected_refresh_attempt"_s, {sessionAttribute, {u"detail"_s, detail}});
        try {
            const QString token
                = SessionRefresher::shared()->refreshSessionForAuthenticatedRetry(stop);
            // The resend reuses the same request, with its body, boundary and request ID; only the
            // authorization is set anew.
            request.setHeader(u"Authorization"_s, u"Bearer "_s + token);
            result = client->data(request, u"asr"_s, true, stop);
        } catch (const std::exception& error) {
            record(u"asr_auth_rejected_without_signout"_s,
                   {sessionAttribute,
                    {u"detail"_s, detail},
                    {u"refresh_error"_s, describeDiagnosticError(error)}});
            // Whatever failed in the refresh or the resend, the caller sees an expired session
            // with the service's first detail; the actual cause goes only into the event above.
            throw AuthSessionExpiredError(detail);
        }
    }

    // This may be the answer to the resend. A second 401 is not refreshed again: it ends below as
    // serverError(401).
    const int status = statusOf(result);
    if (status >= 200 && status <= 299) {
        const QString text
            = json::requireString(json::parseObject(result.body), u"text"_s).trimmed();
        // The text is already trimmed, so an answer of blanks only counts as empty too, and the
        // last recognized text stays as it was.
        if (text.isEmpty()) {
            auto empty = sizeAttributes;
            empty.insert(u"trim_applied"_s, trim.applied ? u"1"_s : u"0"_s);
            empty.insert(u"trim_saved_seconds"_s, formatFixed3(trim.savedSeconds));
            record(u"asr_empty_result"_s, empty);
            throw ASRError(ASRError::Case::EmptyResult);
        }
        {
            std::lock_guard lock(m_mutex);
            m_lastRecognizedText = text;
        }
        return ASRResult {text, seconds, trim.metrics(), trim.processedPCM};
    }

    auto failed = sizeAttributes;
    failed.insert(u"status"_s, QString::number(status));
    record(u"asr_upload_failed"_s, failed);
    // Status 402 alone passes on the service's own explanation; other failures keep just the
    // number.
    if (status == 402)
        throw ASRError::quotaInsufficient(errorDetail(result.body).value_or(u"可用时长不足"_s));
    throw ASRError::serverError(status);
}

} // namespace velliper

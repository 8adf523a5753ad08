#include "speech/RecognitionUpload.h"

#include "account/AccountSessionKeys.h"
#include "core/MacNetworkClient.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "speech/RecognitionUploadBody.h"
#include "speech/SessionRefresher.h"
#include "speech/UploadPreprocessing.h"

namespace velliper {

namespace {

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
    const auto sessionAttribute
        = std::pair {QStringLiteral("recording_session_id"), recordingSessionID};
    if (pcm.isEmpty()) {
        record(QStringLiteral("audio_capture_empty"),
               {sessionAttribute, {QStringLiteral("mode"), modeText}});
        throw MacASRError(MacASRError::Case::EmptyAudioCapture);
    }

    const TrimResult trim = preprocessPCMForASR(pcm);
    {
        std::lock_guard lock(m_mutex);
        m_lastProcessedPCM = trim.processedPCM;
    }
    const qsizetype bytes = trim.processedPCM.size();
    const double seconds = double(bytes) / kBytesPerSecond;
    const DiagnosticAttributes sizeAttributes {
        sessionAttribute,
        {QStringLiteral("bytes"), QString::number(bytes)},
        {QStringLiteral("audio_seconds"), formatFixed3(seconds)},
    };
    const auto wav = wrapPCMasWAV(trim.processedPCM);
    if (!wav)
        throw URLError(kDataLengthExceedsMaximum);

    HttpRequest request(m_endpoint);
    request.method = QStringLiteral("POST");
    request.timeoutInterval = recognitionUploadTimeout(seconds);

    if (!signedInUserID())
        throw AuthSessionExpiredError(QStringLiteral("未登录"));

    const QString boundary = makeMultipartBoundary();
    request.setHeader(QStringLiteral("Content-Type"),
                      QStringLiteral("multipart/form-data; boundary=") + boundary);
    if (requestID && !requestID->isEmpty())
        request.setHeader(QStringLiteral("X-Velliper-ASR-Request-ID"), *requestID);
    UsageTelemetry::shared().applyCommonHeaders(request, modeText, seconds,
                                                trim.telemetryHeaders());
    request.body = makeMultipart(*wav, boundary);

    auto start = sizeAttributes;
    start.insert(QStringLiteral("mode"), modeText);
    record(QStringLiteral("asr_upload_start"), start);

    const std::shared_ptr<MacNetworkClient> client = MacNetworkClient::shared();
    HttpResult result;
    try {
        result = client->data(request, QStringLiteral("asr"), true, stop);
    } catch (const std::exception& error) {
        auto failed = sizeAttributes;
        failed.insert(QStringLiteral("error"), describeDiagnosticError(error));
        record(QStringLiteral("asr_upload_failed"), failed);
        throw;
    }

    if (statusOf(result) == 401) {
        auto failed = sizeAttributes;
        failed.insert(QStringLiteral("status"), QStringLiteral("401"));
        record(QStringLiteral("asr_upload_failed"), failed);
        const QString detail = errorDetail(result.body).value_or(QStringLiteral("HTTP 401"));
        record(QStringLiteral("asr_auth_rejected_refresh_attempt"),
               {sessionAttribute, {QStringLiteral("detail"), detail}});
        try {
            const QString token
                = SessionRefresher::current()->refreshSessionForAuthenticatedRetry(stop);
            request.setHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
            result = client->data(request, QStringLiteral("asr"), true, stop);
        } catch (const std::exception& error) {
            record(QStringLiteral("asr_auth_rejected_without_signout"),
                   {sessionAttribute,
                    {QStringLiteral("detail"), detail},
                    {QStringLiteral("refresh_error"), describeDiagnosticError(error)}});
            throw AuthSessionExpiredError(detail);
        }
    }

    const int status = statusOf(result);
    if (status >= 200 && status <= 299) {
        const QString text
            = json::requireString(json::parseObject(result.body), QStringLiteral("text")).trimmed();
        if (text.isEmpty()) {
            auto empty = sizeAttributes;
            empty.insert(QStringLiteral("trim_applied"),
                         trim.applied ? QStringLiteral("1") : QStringLiteral("0"));
            empty.insert(QStringLiteral("trim_saved_seconds"), formatFixed3(trim.savedSeconds));
            record(QStringLiteral("asr_empty_result"), empty);
            throw MacASRError(MacASRError::Case::EmptyResult);
        }
        {
            std::lock_guard lock(m_mutex);
            m_lastRecognizedText = text;
        }
        return ASRResult {text, seconds, trim.metrics(), trim.processedPCM};
    }

    auto failed = sizeAttributes;
    failed.insert(QStringLiteral("status"), QString::number(status));
    record(QStringLiteral("asr_upload_failed"), failed);
    if (status == 402)
        throw MacASRError::quotaInsufficient(
            errorDetail(result.body).value_or(QStringLiteral("可用时长不足")));
    throw MacASRError::serverError(status);
}

} // namespace velliper

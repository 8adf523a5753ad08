/*
 * Builds the errors of streaming and one-shot recognition, turning a case into the numeric code
 * and, for the one-shot errors, the message that the base class carries.
 */
#include "speech/RecognitionTypes.h"

#include "speech/AudioInput.h"

using namespace Qt::StringLiterals;

namespace velliper {

ASRStreamingError::ASRStreamingError(Case which)
    : Error(u"ASRStreamingError"_s, static_cast<qint64>(which))
    , m_case(which)
{ }

// The two strings can be set only here; an error made from Case::Server alone leaves them empty.
ASRStreamingError ASRStreamingError::server(QString code, QString message)
{
    ASRStreamingError error(Case::Server);
    error.m_serverCode = std::move(code);
    error.m_serverMessage = std::move(message);
    return error;
}

namespace {

QString asrDescription(ASRError::Case which, int status)
{
    using C = ASRError::Case;
    // Without a default label the compiler can warn when a new case has no text. Only ServerError
    // uses the status: 503 gives "识别失败：HTTP 503".
    switch (which) {
    case C::QuotaInsufficient:
        return u"可用时长不足"_s;
    case C::ServerError:
        return u"识别失败：HTTP %1"_s.arg(status);
    case C::EmptyResult:
        return u"未识别到内容"_s;
    case C::EmptyAudioCapture:
        return u"采集失败，请重试"_s;
    case C::InvalidInputFormat:
        return u"设备不可用，请重试"_s;
    case C::ConverterUnavailable:
        return u"格式不可用，请重试"_s;
    case C::AudioStartTimeout:
        return u"启动超时，请重试"_s;
    case C::CaptureOperationTimeout:
        return u"采集超时，请重试"_s;
    case C::MicrophonePermissionRequired:
        return microphoneMissingText();
    case C::SoundServiceUnavailable:
        return soundServiceMissingText();
    }
    return {};
}

} // namespace

ASRError::ASRError(Case which)
    : ASRError(which, {}, 0)
{ }

// The code is the enumerator's position (QuotaInsufficient is 0, ServerError 1), so reordering the
// cases changes the codes.
ASRError::ASRError(Case which, QString detail, int status)
    : Error(u"ASRError"_s, static_cast<qint64>(which), asrDescription(which, status))
    , m_case(which)
    , m_quotaDetail(std::move(detail))
    , m_status(status)
{
    // Stored and sent errors use a different domain from the "ASRError" given to the base class
    // above.
    setStoredDomain(QString::fromUtf16(kStoredASRErrorDomain));
}

ASRError ASRError::quotaInsufficient(QString detail)
{
    return ASRError(Case::QuotaInsufficient, std::move(detail), 0);
}

ASRError ASRError::serverError(int status)
{
    return ASRError(Case::ServerError, {}, status);
}

} // namespace velliper

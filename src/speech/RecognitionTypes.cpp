#include "speech/RecognitionTypes.h"

namespace velliper {

ASRStreamingError::ASRStreamingError(Case which)
    : Error(QStringLiteral("ASRStreamingError"), static_cast<qint64>(which))
    , m_case(which)
{ }

ASRStreamingError ASRStreamingError::server(QString code, QString message)
{
    ASRStreamingError error(Case::Server);
    error.m_serverCode = std::move(code);
    error.m_serverMessage = std::move(message);
    return error;
}

namespace {

QString macASRDescription(MacASRError::Case which, int status)
{
    using C = MacASRError::Case;
    switch (which) {
    case C::QuotaInsufficient:
        return QStringLiteral("可用时长不足");
    case C::ServerError:
        return QStringLiteral("识别失败：HTTP %1").arg(status);
    case C::EmptyResult:
        return QStringLiteral("未识别到内容");
    case C::EmptyAudioCapture:
        return QStringLiteral("采集失败，请重试");
    case C::InvalidInputFormat:
        return QStringLiteral("设备不可用，请重试");
    case C::ConverterUnavailable:
        return QStringLiteral("格式不可用，请重试");
    case C::AudioStartTimeout:
        return QStringLiteral("启动超时，请重试");
    case C::CaptureOperationTimeout:
        return QStringLiteral("采集超时，请重试");
    case C::MicrophonePermissionRequired:
        return QStringLiteral("请先在设置中开启麦克风权限");
    }
    return {};
}

} // namespace

MacASRError::MacASRError(Case which)
    : MacASRError(which, {}, 0)
{ }

MacASRError::MacASRError(Case which, QString detail, int status)
    : Error(QStringLiteral("MacASRError"), static_cast<qint64>(which),
            macASRDescription(which, status))
    , m_case(which)
    , m_quotaDetail(std::move(detail))
    , m_status(status)
{ }

MacASRError MacASRError::quotaInsufficient(QString detail)
{
    return MacASRError(Case::QuotaInsufficient, std::move(detail), 0);
}

MacASRError MacASRError::serverError(int status)
{
    return MacASRError(Case::ServerError, {}, status);
}

} // namespace velliper

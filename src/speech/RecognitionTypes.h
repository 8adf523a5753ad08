#pragma once

#include "account/AuthSessionExpiredError.h"
#include "foundation/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velliper {

// What the upload preprocessing did to a recording.
struct TrimMetrics
{
    double originalSeconds = 0;
    double processedSeconds = 0;
    double savedSeconds = 0;
    bool applied = false;

    friend bool operator==(const TrimMetrics&, const TrimMetrics&) = default;
};

// The outcome of one one-shot recognition.
struct ASRResult
{
    QString text;
    double audioSeconds = 0;
    std::optional<TrimMetrics> trimMetrics;
    QByteArray processedPCM;

    friend bool operator==(const ASRResult&, const ASRResult&) = default;
};

// The outcome of one streaming session; times are uptime differences in seconds.
struct ASRStreamingResult
{
    QString text;
    double audioSeconds = 0;
    double sentAudioSeconds = 0;
    double speechAudioSeconds = 0;
    double savedAudioSeconds = 0;
    qint64 trimmedSilenceRuns = 0;
    qint64 connectionAttempts = 1;
    double socketOpenSeconds = 0;
    double serverReadySeconds = 0;
    double finalWaitSeconds = 0;

    friend bool operator==(const ASRStreamingResult&, const ASRStreamingResult&) = default;
};

// Failures of a streaming session. Carries no user text: the caller falls back to the upload.
class ASRStreamingError : public Error
{
public:
    enum class Case {
        Server,
        InvalidEndpoint,
        InvalidServerMessage,
        ClosedBeforeFinal,
        BufferOverflow,
        ConnectionTimeout,
        ReadyTimeout,
        Timeout,
    };

    explicit ASRStreamingError(Case which);
    static ASRStreamingError server(QString code, QString message);

    Case which() const noexcept { return m_case; }
    // Only meaningful for Case::Server.
    const QString& serverCode() const noexcept { return m_serverCode; }
    const QString& serverMessage() const noexcept { return m_serverMessage; }

    friend bool operator==(const ASRStreamingError& a, const ASRStreamingError& b)
    {
        return a.m_case == b.m_case
            && (a.m_case != Case::Server
                || (a.m_serverCode == b.m_serverCode && a.m_serverMessage == b.m_serverMessage));
    }

private:
    Case m_case;
    QString m_serverCode;
    QString m_serverMessage;
};

// The recognition error's domain where it travels to the service and into stored files, which
// know it by this name only: keep it. The program's own name is "ASRError".
inline constexpr char16_t kStoredASRErrorDomain[] = u"MacASRError";

// Errors of capture and the one-shot upload; the message is the text the user sees.
class ASRError : public Error
{
public:
    enum class Case {
        QuotaInsufficient,
        ServerError,
        EmptyResult,
        EmptyAudioCapture,
        InvalidInputFormat,
        ConverterUnavailable,
        AudioStartTimeout,
        CaptureOperationTimeout,
        MicrophonePermissionRequired,
        // The sound server is not running or does not answer.
        SoundServiceUnavailable,
    };

    explicit ASRError(Case which);
    static ASRError quotaInsufficient(QString detail);
    static ASRError serverError(int status);

    Case which() const noexcept { return m_case; }
    const QString& quotaDetail() const noexcept { return m_quotaDetail; }
    int httpStatus() const noexcept { return m_status; }

    QString errorDescription() const { return message(); }

    friend bool operator==(const ASRError& a, const ASRError& b)
    {
        return a.m_case == b.m_case && a.m_quotaDetail == b.m_quotaDetail
            && a.m_status == b.m_status;
    }

private:
    ASRError(Case which, QString detail, int status);

    Case m_case;
    QString m_quotaDetail;
    int m_status = 0;
};

} // namespace velliper

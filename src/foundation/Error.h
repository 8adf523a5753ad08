#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>
#include <string>

namespace velliper {

inline constexpr char16_t kURLErrorDomain[] = u"NSURLErrorDomain";
inline constexpr char16_t kCocoaErrorDomain[] = u"NSCocoaErrorDomain";
inline constexpr char16_t kPOSIXErrorDomain[] = u"NSPOSIXErrorDomain";

// Base of every error the application throws. The domain and code keep the numbering that
// diagnostics and dashboards already use; the message is the user-facing text. An error whose
// domain the service and stored files know by another name carries that name too.
class Error : public std::exception
{
public:
    Error(QString domain, qint64 code, QString message = {},
          std::exception_ptr underlying = nullptr);

    const QString& domain() const noexcept { return m_domain; }
    // The domain as it travels to the service and into stored files: the stored name where the
    // error has one, else its domain.
    const QString& storedDomain() const noexcept
    {
        return m_storedDomain.isEmpty() ? m_domain : m_storedDomain;
    }
    qint64 code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    std::exception_ptr underlying() const noexcept { return m_underlying; }

    // Extra context (failing URL and the like); never secrets.
    QVariantMap userInfo;

    const char* what() const noexcept override;

protected:
    void setStoredDomain(QString name) { m_storedDomain = std::move(name); }

private:
    QString m_domain;
    QString m_storedDomain;
    qint64 m_code;
    QString m_message;
    std::exception_ptr m_underlying;
    std::string m_what;
};

// Transport errors keep the URL-loading numbering so that every layer can compare them.
namespace URLErrorCode {
inline constexpr qint64 cancelled = -999;
inline constexpr qint64 badURL = -1000;
inline constexpr qint64 timedOut = -1001;
inline constexpr qint64 unsupportedURL = -1002;
inline constexpr qint64 cannotFindHost = -1003;
inline constexpr qint64 cannotConnectToHost = -1004;
inline constexpr qint64 networkConnectionLost = -1005;
inline constexpr qint64 dnsLookupFailed = -1006;
inline constexpr qint64 httpTooManyRedirects = -1007;
inline constexpr qint64 resourceUnavailable = -1008;
inline constexpr qint64 notConnectedToInternet = -1009;
inline constexpr qint64 badServerResponse = -1011;
inline constexpr qint64 cannotDecodeRawData = -1015;
inline constexpr qint64 cannotDecodeContentData = -1016;
inline constexpr qint64 cannotParseResponse = -1017;
inline constexpr qint64 dataNotAllowed = -1020;
inline constexpr qint64 secureConnectionFailed = -1200;
inline constexpr qint64 serverCertificateHasBadDate = -1201;
inline constexpr qint64 serverCertificateUntrusted = -1202;
inline constexpr qint64 serverCertificateHasUnknownRoot = -1203;
inline constexpr qint64 serverCertificateNotYetValid = -1204;
inline constexpr qint64 clientCertificateRejected = -1205;
inline constexpr qint64 clientCertificateRequired = -1206;
inline constexpr qint64 cannotLoadFromNetwork = -2000;
} // namespace URLErrorCode

class URLError : public Error
{
public:
    explicit URLError(qint64 code, QString message = {}, std::exception_ptr underlying = nullptr);
};

// A task that was asked to stop ended without its result.
class CancellationError : public Error
{
public:
    CancellationError();
};

// The one-line form of an error used in diagnostic events and error logs:
// "domain=<d> code=<c>" plus " underlying=<d>:<c>" for one level of underlying error, with the
// domains as they travel (storedErrorDomain()).
QString describeDiagnosticError(const std::exception& error);
QString describeDiagnosticError(std::exception_ptr error);

// Domain and code of any exception: an Error's own, else the exception's type name and 0.
QString errorDomain(const std::exception& error);
qint64 errorCode(const std::exception& error);
// The domain that diagnostics and telemetry send and stored files keep: an Error's stored domain,
// else as errorDomain().
QString storedErrorDomain(const std::exception& error);

// Runs `body` on the exception inside `error` as a std::exception (non-std exceptions and an empty
// pointer are given as an unknown error).
template<typename F>
auto visitException(std::exception_ptr error, F&& body)
{
    if (!error) {
        const Error unknown(QStringLiteral("velliper.unknown"), 0);
        return body(unknown);
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return body(e);
    } catch (...) {
        const Error unknown(QStringLiteral("velliper.unknown"), 0);
        return body(unknown);
    }
}

} // namespace velliper

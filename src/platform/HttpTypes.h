#pragma once

#include "foundation/Duration.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace velliper {

using HttpHeaderList = QList<QPair<QString, QString>>;

enum class HttpCachePolicy {
    UseProtocolCachePolicy,
    ReloadIgnoringLocalCacheData,
};

// One HTTP request as callers build it. Header names compare without regard to case; setting a
// header replaces every earlier value of that name.
struct HttpRequest
{
    QUrl url;
    QString method; // empty means GET
    HttpHeaderList headers;
    std::optional<QByteArray> body;
    // Time without any data moving before the request fails with a time-out; 0 or less means
    // the session's default.
    Seconds timeoutInterval {60.0};
    HttpCachePolicy cachePolicy = HttpCachePolicy::UseProtocolCachePolicy;

    HttpRequest() = default;
    explicit HttpRequest(QUrl requestUrl)
        : url(std::move(requestUrl))
    { }

    QString httpMethod() const { return method.isEmpty() ? QStringLiteral("GET") : method; }
    std::optional<QString> header(const QString& name) const;
    void setHeader(const QString& name, const QString& value);
    void removeHeader(const QString& name);

    bool operator==(const HttpRequest& other) const = default;
};

struct HttpResponse
{
    int statusCode = 0;
    QUrl url; // after redirects
    HttpHeaderList headers;

    std::optional<QString> header(const QString& name) const;
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

struct HttpResult
{
    QByteArray body;
    HttpResponse response;
};

// Timing and connection facts of one request/response exchange (one hop of a redirect chain).
// Times are seconds on the uptime clock; a time the transport could not observe is absent.
struct HttpTransactionMetrics
{
    std::optional<double> fetchStart;
    std::optional<double> domainLookupStart;
    std::optional<double> domainLookupEnd;
    std::optional<double> connectStart;
    std::optional<double> connectEnd;
    std::optional<double> secureConnectionStart;
    std::optional<double> secureConnectionEnd;
    std::optional<double> requestStart;
    std::optional<double> requestEnd;
    std::optional<double> responseStart;
    std::optional<double> responseEnd;

    std::optional<QString> networkProtocolName; // ALPN form: "http/1.1", "h2"
    bool reusedConnection = false;
    bool proxyConnection = false;
    std::optional<int> localPort;
    std::optional<int> remotePort;
    std::optional<int> tlsProtocolVersion; // 16-bit protocol number, 772 = TLS 1.3
    std::optional<int> tlsCipherSuite; // 16-bit IANA cipher suite number
    std::optional<int> responseStatusCode;
};

// Everything observed of one send, successful or not.
struct HttpTaskMetrics
{
    QList<HttpTransactionMetrics> transactions;
    double taskStart = 0.0;
    double taskEnd = 0.0;

    double taskDuration() const { return taskEnd - taskStart; }
};

// `base` with one path component appended, the way "healthz" is appended to a base URL:
// "https://h/velliper" + "healthz" = "https://h/velliper/healthz".
QUrl urlByAppendingPath(const QUrl& base, const QString& relativePath);

} // namespace velliper

/*
 * Derives the WebSocket address of the streaming endpoint from the API base URL, builds the
 * handshake request around it and decodes the server's JSON messages. The address is settled when
 * the provider is made, so a base URL that does not fit is known at once, while the headers are
 * collected each time the provider runs.
 */
#include "speech/ASRStreamProtocol.h"

#include "core/AppConfig.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"
#include "platform/HttpTypes.h"

using namespace Qt::StringLiterals;

namespace velliper {

std::optional<QUrl> velliperWebSocketURL(const QUrl& baseURL, const QString& pathComponent)
{
    QUrl url = baseURL;
    QString path = url.path();
    // "/base" and "/base/" therefore give the same result, and an empty path becomes "/" first,
    // which keeps the final path absolute.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += pathComponent;
    url.setPath(path);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // A base URL that already says ws or wss is turned down like any other scheme.
    if (scheme == QLatin1String("https"))
        url.setScheme(u"wss"_s);
    else if (scheme == QLatin1String("http"))
        url.setScheme(u"ws"_s);
    else
        return std::nullopt;
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<StreamingRequestProvider>
makeStreamingRequestProvider(const QString& requestID, const QString& modeRawValue,
                             const std::optional<QUrl>& baseURL)
{
    const auto url
        = velliperWebSocketURL(baseURL.value_or(AppConfig::apiBaseURL()), u"api/asr/stream"_s);
    if (!url)
        return std::nullopt;
    // The URL and both strings are captured by value, because the provider runs later on another
    // thread.
    return StreamingRequestProvider([url = *url, requestID, modeRawValue] {
        // Only carries headers: UsageTelemetry fills an HttpRequest, and the loop below copies the
        // result into the Qt request.
        HttpRequest headers(url);
        headers.setHeader(u"X-Velliper-ASR-Request-ID"_s, requestID);
        UsageTelemetry::shared().applyCommonHeaders(headers, modeRawValue);
        QNetworkRequest request(url);
        request.setTransferTimeout(30000);
        // As on the HTTP path, a header with a line break is dropped: it could smuggle in a
        // header of its own.
        const auto hasLineBreak = [](const QString& text) {
            return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
        };
        for (const auto& [name, value] : std::as_const(headers.headers)) {
            if (!hasLineBreak(name) && !hasLineBreak(value))
                request.setRawHeader(name.toUtf8(), value.toUtf8());
        }
        return request;
    });
}

ASRStreamEnvelope decodeASRStreamEnvelope(const QByteArray& bytes)
{
    const QJsonObject object = json::parseObject(bytes);
    return ASRStreamEnvelope {
        json::requireString(object, u"type"_s),          json::optionalString(object, u"code"_s),
        json::optionalString(object, u"message"_s),      json::optionalString(object, u"text"_s),
        json::optionalDouble(object, u"audioSeconds"_s),
    };
}

} // namespace velliper

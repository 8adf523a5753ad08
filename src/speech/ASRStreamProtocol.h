#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velliper {

// The wire protocol of the streaming recognition endpoint "api/asr/stream": the handshake
// request, the client's text messages and the server's JSON messages.

// Builds the WebSocket handshake request. Runs on a background thread, may block and may throw;
// its error becomes the session's outcome.
using StreamingRequestProvider = std::function<QNetworkRequest()>;

// The base URL with a path component appended ("/base" + "api/asr/stream" gives
// "/base/api/asr/stream") and the scheme mapped https to wss, http to ws; nothing for any other
// scheme.
std::optional<QUrl> velliperWebSocketURL(const QUrl& baseURL, const QString& pathComponent);

// The handshake request of the voice pipeline: the WebSocket URL of "api/asr/stream" under the
// base URL (AppConfig::apiBaseURL() unless given), the request id header and the common headers
// for the mode. Nothing when the base URL's scheme is neither http nor https.
std::optional<StreamingRequestProvider>
makeStreamingRequestProvider(const QString& requestID, const QString& modeRawValue,
                             const std::optional<QUrl>& baseURL = std::nullopt);

// The client's two text messages, byte for byte.
inline constexpr char kASRStreamFinishMessage[] = R"({"type":"finish"})";
inline constexpr char kASRStreamCancelMessage[] = R"({"type":"cancel"})";

// One message of the server ("ready", "final", "error" or a type to ignore).
struct ASRStreamEnvelope
{
    QString type;
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<QString> text;
    std::optional<double> audioSeconds;
};

// Decodes a server message's JSON bytes (text and binary messages alike). Throws
// JsonDecodingError for anything but an object with a string "type" whose other known keys have
// their types (null counts as absent).
ASRStreamEnvelope decodeASRStreamEnvelope(const QByteArray& bytes);

} // namespace velliper

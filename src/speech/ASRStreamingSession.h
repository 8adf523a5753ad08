#pragma once

#include "speech/ASRRealtimePCMTrimmer.h"
#include "speech/RecognitionTypes.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace velliper {

// Builds the WebSocket handshake request. Runs on a background thread, may block and may throw;
// its error becomes the session's outcome.
using StreamingRequestProvider = std::function<QNetworkRequest()>;

// The base URL with a path component appended ("/base" + "api/asr/stream" gives
// "/base/api/asr/stream") and the scheme mapped https to wss, http to ws; nothing for any other
// scheme.
std::optional<QUrl> velliperWebSocketURL(const QUrl& baseURL, const QString& pathComponent);

// Time-outs of a streaming session; tests shorten them.
struct ASRStreamingTimeouts
{
    int openMs = 3000; // per opening attempt
    int readyMs = 7000; // from the open to the first message
    int finalMs = 25000; // from the finish message to the final text
};

// Recognises one recording while it is captured: every chunk is trimmed of long pauses and sent
// over one WebSocket in 3,200-byte binary frames; finish() announces the end and waits for the
// text. The socket lives on a thread of its own; appendPCM() and cancel() never block and may be
// called from any thread. Every outcome is delivered exactly once.
class ASRStreamingSession
{
public:
    static constexpr qint64 kBufferLimitBytes = 2'048'000;
    static constexpr qsizetype kFrameBytes = 3200;

    using Timeouts = ASRStreamingTimeouts;

    ASRStreamingSession(const ASRRealtimeTrimConfig& trimConfig, StreamingRequestProvider provider,
                        ASRStreamingTimeouts timeouts = ASRStreamingTimeouts());
    // Cancels a session that was neither finished nor cancelled, so that its socket never
    // outlives its owner; does not wait.
    ~ASRStreamingSession();

    ASRStreamingSession(const ASRStreamingSession&) = delete;
    ASRStreamingSession& operator=(const ASRStreamingSession&) = delete;

    void appendPCM(const QByteArray& chunk);
    // Marks the end of the audio and blocks until the outcome; every call gets the same one.
    // Throws the session's error. Do not call it on the GUI thread; await it through background().
    ASRStreamingResult finish();
    // Ends the session without waiting; a pending or later finish() throws CancellationError
    // (or the error of an open or ready wait already under way).
    void cancel();

    // The outcome without waiting for it, for callers that poll or chain.
    std::shared_future<ASRStreamingResult> outcome() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// The handshake request of the voice pipeline: the WebSocket URL of "api/asr/stream" under the
// base URL (AppConfig::apiBaseURL() unless given), the request id header and the common headers
// for the mode. Nothing when the base URL's scheme is neither http nor https.
std::optional<StreamingRequestProvider>
makeStreamingRequestProvider(const QString& requestID, const QString& modeRawValue,
                             const std::optional<QUrl>& baseURL = std::nullopt);

} // namespace velliper

#pragma once

#include "speech/ASRRealtimePCMTrimmer.h"
#include "speech/ASRStreamProtocol.h"
#include "speech/ASRStreamingTimeouts.h"
#include "speech/RecognitionTypes.h"

#include <QByteArray>

#include <future>
#include <memory>

namespace velliper {

struct ASRStreamSessionState;

// Recognises one recording while it is captured: every chunk is trimmed of long pauses and sent
// over one WebSocket in 3,200-byte binary frames; finish() announces the end and waits for the
// text. The socket lives on the stream thread; appendPCM() and cancel() never block and may be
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

private:
    std::shared_ptr<ASRStreamSessionState> m_shared;
};

} // namespace velliper

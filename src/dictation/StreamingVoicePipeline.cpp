/*
 * Carries one dictation from the start of capture to the processed text. Capture work runs on one
 * serial queue, where each captured frame goes to a streaming recogniser or, after a key press, to
 * a buffer until that recogniser exists. Stopping waits a short tail, takes the PCM, saves it for
 * a retry while the stream finishes, uploads the PCM if the stream gave no text, then runs the
 * text pass. The stream slot and the key's capture each have their own lock. Starts are called off
 * through shared flags, set before any clean-up work is queued.
 */
#include "dictation/StreamingVoicePipeline.h"

#include "account/AuthSessionExpiredError.h"
#include "core/NetworkFallbackClient.h"
#include "core/UsageTelemetry.h"
#include "dictation/CaptureOperation.h"
#include "dictation/SessionTelemetryText.h"
#include "foundation/Background.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/Text.h"
#include "records/DiagnosticVoiceStore.h"
#include "records/StoredWords.h"
#include "speech/AudioRelease.h"
#include "speech/RecognitionTypes.h"

#include <condition_variable>
#include <stop_token>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Used to turn a PCM byte count into seconds for telemetry: 48000 bytes count as 1.5 seconds.
constexpr double kBytesPerSecond = 32000.0;

void record(const QString& name, const DiagnosticAttributes& attributes, bool flush = false)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, flush);
}

// Takes the attributes by value so the common keys can be added to the caller's own. A missing
// recovery id is sent as an empty string, so the key is present in each stage event.
void recordStage(const QString& sessionID, const QString& stage, VoiceOutputMode mode,
                 const std::optional<QString>& recoveryID, DiagnosticAttributes attributes = {})
{
    attributes.insert(u"recording_session_id"_s, sessionID);
    attributes.insert(u"stage"_s, stage);
    attributes.insert(u"mode"_s, rawValue(mode));
    attributes.insert(u"recovery_id"_s, recoveryID.value_or(QString()));
    record(u"voice_processing_stage"_s, attributes);
}

// Sleeps for the tail unless the stop comes first; true when it was stopped.
bool waitForTail(std::chrono::milliseconds tail, std::stop_token stop)
{
    // Nothing notifies this condition variable and the predicate stays false, so the wait ends
    // only by the time running out or by the stop token. In both cases wait_for returns false; the
    // token itself has to tell which one it was.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, tail, [] { return false; });
    return stop.stop_requested();
}

// The common shape of an answer from the stream and from the upload, so that the steps after
// recognition need not know which of them gave it.
struct Recognition
{
    QString text;
    double audioSeconds = 0;
    QByteArray processedPCM;
};

// Runs the work on the pool from now on; awaiting the task gives its result or its exception.
template<typename F>
QCoro::Task<std::invoke_result_t<const F&>> startInBackground(F work)
{
    // The callable is a by-value parameter and so lives in the coroutine's frame. A caller may let
    // its own copy go before it awaits the task.
    co_return co_await background(work);
}

// Keeps a recording for a retry; its id, none when there was nothing to keep or it failed.
QCoro::Task<std::optional<QString>> keepForRetry(std::shared_ptr<VoiceRecoveryStore> store,
                                                 QByteArray pcm, QString sessionID,
                                                 VoiceOutputMode mode, QString targetLanguage)
{
    // An empty recording makes no store entry, and the caller then carries no recovery id. The
    // parameters are taken by value because the save outlives the call that started it.
    if (pcm.isEmpty())
        co_return std::nullopt;
    const auto save = [store, pcm, sessionID, mode, targetLanguage] {
        return store->save(pcm, sessionID, mode, targetLanguage);
    };
    // The recognition started beside the save is awaited whatever the save does: a store that
    // could not even be opened keeps nothing, as a failed write does.
    try {
        const std::optional<VoiceRecoveryItem> item = co_await background(save);
        co_return item ? std::optional(item->id) : std::nullopt;
    } catch (...) {
        qCWarning(lcProcessing()).noquote() << "[Processing] recovery.save_failed session="
                + sessionID + u" error="_s + describeDiagnosticError(std::current_exception());
        co_return std::nullopt;
    }
}

// Capture's start on the capture queue. A withdrawn start starts nothing: the call that withdrew
// it posted its own capture work after it, which would find capture running.
std::function<void()> captureStart(std::shared_ptr<ASRClient> asr, QString sessionID,
                                   std::shared_ptr<std::atomic<bool>> withdrawn,
                                   std::function<void()> beforeCapture)
{
    // The flag is read when the work runs, not when it is made, so a withdrawal counts up to the
    // moment the queue reaches this start. The session id is set before monitoring and the segment
    // begin, so the client has it from the first frame of this recording.
    return [asr, sessionID, withdrawn, beforeCapture] {
        if (withdrawn->load())
            return;
        if (beforeCapture)
            beforeCapture();
        asr->setRecordingSessionID(sessionID);
        asr->startMonitoring();
        asr->beginSegment();
    };
}

// Undoes a start that finished after its time-out, on the capture queue.
std::function<void()> lateStartCleanup(std::shared_ptr<ASRClient> asr, QString sessionID)
{
    // Goes backwards through the start: the segment is dropped first, then monitoring ends. It
    // runs on the queue like the start itself, so the two cannot overlap.
    return [asr, sessionID] {
        asr->discardSegment();
        asr->stopMonitoring();
        record(u"mac_voice_late_start_cleaned"_s, {{u"recording_session_id"_s, sessionID}}, true);
    };
}

std::exception_ptr captureStartTimedOut()
{
    return std::make_exception_ptr(ASRError(ASRError::Case::CaptureOperationTimeout));
}

// Gives a retry the same kind of task as a fresh save, already finished, so processAudioData
// awaits both alike and a kept recording is not saved a second time.
QCoro::Task<std::optional<QString>> alreadyKept(QString recoveryID)
{
    co_return recoveryID;
}

} // namespace

StreamingVoicePipeline::StreamingVoicePipeline()
    : StreamingVoicePipeline(Configuration {})
{ }

// The later initialisers read m_configuration, not the parameter, which has been moved from by
// then. This needs m_configuration to be declared before the members built from it.
StreamingVoicePipeline::StreamingVoicePipeline(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_asr(m_configuration.asrClient ? m_configuration.asrClient : std::make_shared<ASRClient>())
    , m_captureQueue(std::make_unique<SerialQueue>(QString::fromUtf16(kCaptureQueueLabel)))
    , m_textPipeline(m_configuration.textPipeline ? m_configuration.textPipeline
                                                  : std::make_shared<VoiceTextPipeline>())
    , m_streaming(std::make_shared<StreamingSlot>())
    , m_recoveryQueued(std::make_shared<std::atomic<bool>>(false))
{
    if (!m_configuration.recoveryStore)
        m_configuration.recoveryStore = VoiceRecoveryStore::shared();
    if (!m_configuration.diagnosticStore)
        m_configuration.diagnosticStore = DiagnosticVoiceStore::shared();
    if (!m_configuration.beginRouteProbe)
        m_configuration.beginRouteProbe
            = [] { return NetworkFallbackClient::shared()->beginRecordingRouteProbe(); };
    // The callback holds the slot weakly and does not capture the pipeline, because the client can
    // outlive it while the audio is being released. A frame that comes after the slot is gone is
    // dropped.
    std::weak_ptr<StreamingSlot> slot = m_streaming;
    m_asr->setOnPCMFrameCaptured([slot](const QByteArray& chunk) {
        const auto streaming = slot.lock();
        if (!streaming)
            return;
        std::shared_ptr<ASRStreamingSession> session;
        {
            // The choice between session and buffer is made under the lock, so a frame cannot fall
            // between the two while a session is being installed. The append happens after the
            // lock is let go, on a shared pointer that keeps the session alive. With no session
            // and no key waiting, the frame is not buffered; the client's own segment still
            // provides the whole recording at the end.
            std::lock_guard lock(streaming->lock);
            session = streaming->session;
            if (!session && !streaming->keepsEarlyFor.isEmpty())
                streaming->early += chunk;
        }
        if (session)
            session->appendPCM(chunk);
    });
}

StreamingVoicePipeline::~StreamingVoicePipeline()
{
    // Must come before the queue is moved away below, since withdrawing posts clean-up work to it.
    if (const auto atKey = releaseKeyCapture())
        withdraw(*atKey);
    cancelRouteProbe();
    replaceStreamingSession(nullptr);
    // Due capture work (a cancel's clean-up, a late start's undo) still runs before the queue's
    // thread ends, then the client goes. A start that the sound server never answers holds both
    // threads: they are waited for off this thread, or abandoned.
    releaseAudio([queue = std::shared_ptr<SerialQueue>(std::move(m_captureQueue)),
                  asr = std::move(m_asr)]() mutable {
        queue.reset();
        asr.reset();
    });
}

QString StreamingVoicePipeline::cancelledNote(VoiceOutputMode mode)
{
    switch (mode) {
    case VoiceOutputMode::OralTranscript:
        return u"本次直说已取消"_s;
    case VoiceOutputMode::WrittenCleanup:
        return u"本次整理已取消"_s;
    case VoiceOutputMode::Translation:
        return u"本次翻译已取消"_s;
    case VoiceOutputMode::AIWriting:
        return u"本次写作已取消"_s;
    }
    return {};
}

std::shared_ptr<ASRStreamingSession>
StreamingVoicePipeline::makeStreamingSession(const QString& sessionID, VoiceOutputMode mode) const
{
    // Without a request provider there is no stream. The recording still runs, and stopAndProcess
    // then goes straight to the upload.
    auto provider
        = makeStreamingRequestProvider(sessionID, rawValue(mode), m_configuration.streamingBaseURL);
    if (!provider)
        return nullptr;
    return std::make_shared<ASRStreamingSession>(ASRRealtimeTrimConfig::voicePipeline(),
                                                 std::move(*provider),
                                                 m_configuration.streamingTimeouts);
}

// Installs a session, or removes the current one when given null. Suppose frames A and B were kept
// since the key press: the new session gets A and B as one chunk, and C, captured afterwards,
// reaches it directly.
void StreamingVoicePipeline::replaceStreamingSession(std::shared_ptr<ASRStreamingSession> session)
{
    std::shared_ptr<ASRStreamingSession> previous;
    {
        std::lock_guard lock(m_streaming->lock);
        // Under the lock: the frames captured from now on follow what was kept before.
        if (session && !m_streaming->early.isEmpty())
            session->appendPCM(m_streaming->early);
        // The buffer is emptied for a null session too, so frames of an ended or failed start
        // cannot reach the next recording's stream.
        m_streaming->early.clear();
        m_streaming->keepsEarlyFor.clear();
        previous = std::exchange(m_streaming->session, std::move(session));
    }
    // Cancelled outside the lock, so the capture callback does not have to wait for the old stream
    // to close.
    if (previous)
        previous->cancel();
}

// Hands the session over without cancelling it. From then on cancelRecording no longer finds it in
// the slot; the stop token given to processAudioData is what closes it.
std::shared_ptr<ASRStreamingSession> StreamingVoicePipeline::takeStreamingSession()
{
    std::lock_guard lock(m_streaming->lock);
    return std::exchange(m_streaming->session, nullptr);
}

// Only a start that has not yet passed its check on the queue is held back. One that is already
// running goes on, so a caller that wants capture ended must also queue the work that ends it, as
// cancelRecording does.
void StreamingVoicePipeline::withdrawPendingStart()
{
    if (const auto withdrawn = std::exchange(m_startWithdrawn, nullptr))
        withdrawn->store(true);
}

void StreamingVoicePipeline::cancelRouteProbe()
{
    if (m_recordingRouteProbe)
        m_recordingRouteProbe->cancel();
    m_recordingRouteProbe.reset();
}

QCoro::Task<void> StreamingVoicePipeline::startRecording(QString sessionID, VoiceOutputMode mode,
                                                         std::chrono::milliseconds lead,
                                                         std::function<void()> beforeCapture)
{
    // Comes before the new session is installed: a key capture of another session is withdrawn
    // here, which empties its buffer. Otherwise audio kept for session A would be the first thing
    // sent on the stream of session B.
    const std::optional<KeyCapture> atKey = takeKeyCapture(sessionID);
    withdrawPendingStart();
    cancelRouteProbe();
    m_recordingRouteProbe = m_configuration.beginRouteProbe();
    // What the key's capture recorded so far goes to the stream first.
    replaceStreamingSession(makeStreamingSession(sessionID, mode));

    std::shared_ptr<CaptureOperationAwaiter<void>> starting;
    // The key's capture is taken up as it is, together with its flag, so a later withdrawal
    // reaches it. The lead and beforeCapture of this call are then not used; those given to
    // startCaptureAtKey apply.
    if (atKey) {
        m_startWithdrawn = atKey->withdrawn;
        starting = atKey->starting;
    } else {
        const auto withdrawn = std::make_shared<std::atomic<bool>>(false);
        m_startWithdrawn = withdrawn;
        // The lead is added to the time-out, so a delayed start keeps its full allowance: a lead
        // of 200 ms allows 200 ms more.
        starting = std::make_shared<CaptureOperationAwaiter<void>>(
            *m_captureQueue, captureStart(m_asr, sessionID, withdrawn, std::move(beforeCapture)),
            m_configuration.captureStartTimeout + lead, captureStartTimedOut,
            lateStartCleanup(m_asr, sessionID), lead);
    }
    try {
        co_await *starting;
    } catch (...) {
        // The stream and the probe belong to a recording that did not begin, so they go before the
        // caller sees the error. Capture is not touched here; after a time-out, lateStartCleanup
        // undoes a start that still gets through.
        replaceStreamingSession(nullptr);
        cancelRouteProbe();
        throw;
    }
}

void StreamingVoicePipeline::startCaptureAtKey(QString sessionID, std::chrono::milliseconds lead,
                                               std::function<void()> beforeCapture)
{
    {
        // The slot is told to keep frames before the start is handed to the capture queue, so the
        // very first frame already has somewhere to go.
        std::lock_guard lock(m_streaming->lock);
        if (m_streaming->session)
            return; // a recording runs: this key does not start one
        m_streaming->keepsEarlyFor = sessionID;
        m_streaming->early.clear();
    }
    const auto withdrawn = std::make_shared<std::atomic<bool>>(false);
    // Tells whether this start really began capture. It stays false when the start was withdrawn
    // or the client was already recording, and withdraw then leaves that other recording alone.
    const auto started = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<ASRClient> asr = m_asr;
    const auto start = [asr, started, withdrawn,
                        begin = captureStart(asr, sessionID, withdrawn, std::move(beforeCapture))] {
        // A recording the main thread started meanwhile is not restarted.
        if (withdrawn->load() || asr->isRecording())
            return;
        begin();
        started->store(true);
    };
    // Nobody awaits the start here. startRecording does so if it is called with the same session
    // id; otherwise the capture is withdrawn.
    KeyCapture capture {sessionID, withdrawn, started,
                        std::make_shared<CaptureOperationAwaiter<void>>(
                            *m_captureQueue, start, m_configuration.captureStartTimeout + lead,
                            captureStartTimedOut, lateStartCleanup(asr, sessionID), lead)};
    std::optional<KeyCapture> previous;
    {
        // Only the swap happens under this lock. The replaced capture is withdrawn after it is
        // released, because withdraw takes the stream slot's lock and the two are not held
        // together.
        std::lock_guard lock(m_keyCaptureLock);
        previous = std::exchange(m_keyCapture, std::move(capture));
    }
    if (previous)
        withdraw(*previous);
}

// Does nothing once startRecording has taken the capture up, since m_keyCapture is empty by then,
// nor when a newer key has put its own session there. A late withdrawal therefore cannot end a
// recording that has begun.
void StreamingVoicePipeline::withdrawCaptureAtKey(QString sessionID)
{
    std::optional<KeyCapture> capture;
    {
        std::lock_guard lock(m_keyCaptureLock);
        if (m_keyCapture && m_keyCapture->sessionID == sessionID)
            capture = std::exchange(m_keyCapture, std::nullopt);
    }
    if (capture)
        withdraw(*capture);
}

// Empties the member under the lock, so of several callers just one gets the capture and decides
// what becomes of it.
std::optional<StreamingVoicePipeline::KeyCapture> StreamingVoicePipeline::releaseKeyCapture()
{
    std::lock_guard lock(m_keyCaptureLock);
    return std::exchange(m_keyCapture, std::nullopt);
}

std::optional<StreamingVoicePipeline::KeyCapture>
StreamingVoicePipeline::takeKeyCapture(const QString& sessionID)
{
    std::optional<KeyCapture> capture = releaseKeyCapture();
    // The clean-up of the other session's capture is posted here, before startRecording makes its
    // own start, and so cannot stop the capture that follows it.
    if (capture && capture->sessionID != sessionID) {
        withdraw(*capture);
        capture.reset();
    }
    return capture;
}

// Covers both orders on the queue. If the start has not run, it sees the flag, started stays false
// and the clean-up returns at once. If it has run, started is true and the clean-up ends the
// capture. The flag therefore has to be set before the clean-up is posted.
void StreamingVoicePipeline::withdraw(const KeyCapture& capture)
{
    capture.withdrawn->store(true);
    {
        std::lock_guard lock(m_streaming->lock);
        // A newer key press may already have claimed the buffer. Its session id differs, so its
        // frames are kept while the older capture is withdrawn.
        if (m_streaming->keepsEarlyFor == capture.sessionID) {
            m_streaming->keepsEarlyFor.clear();
            m_streaming->early.clear();
        }
    }
    // After the capture's own start: it stops only what that start began.
    const std::shared_ptr<ASRClient> asr = m_asr;
    m_captureQueue->async([asr, started = capture.started] {
        if (!started->load())
            return;
        asr->discardSegment();
        asr->stopMonitoring();
    });
}

QCoro::Task<VoiceProcessingResult>
StreamingVoicePipeline::stopAndProcess(QString sessionID, VoiceOutputMode mode,
                                       QString targetLanguage, DictionaryEntries dictionaryEntries,
                                       std::function<void()> onCaptureStopped,
                                       std::function<void()> onASRFallback, std::stop_token stop)
{
    withdrawPendingStart();
    cancelRouteProbe();

    // The token travels inside the named work: g++ 12 mishandles it as a coroutine argument of
    // the awaiter.
    const auto tail = [tail = m_configuration.tail, stop] { return waitForTail(tail, stop); };
    bool stopped = stop.stop_requested();
    if (!stopped)
        stopped = co_await background(tail);
    // A stop during the tail returns before capture is ended or the stream is taken;
    // cancelRecording ends both. Nothing has been saved yet, so the result has no recovery id.
    if (stopped)
        co_return VoiceProcessingResult {.note = cancelledNote(mode)};

    const std::shared_ptr<ASRClient> asr = m_asr;
    const auto finish = [asr, sessionID] {
        asr->setRecordingSessionID(sessionID);
        QByteArray pcm = asr->finishSegment();
        asr->stopMonitoring();
        return pcm;
    };
    // A start has a time-out, this has none: the work returns the recording itself, so it is
    // waited for as long as the queue needs.
    CaptureOperationAwaiter<QByteArray> stopping(*m_captureQueue, finish, std::nullopt, nullptr,
                                                 nullptr);
    const QByteArray pcm = co_await stopping;
    if (onCaptureStopped)
        onCaptureStopped();

    // The task begins when it is created, not when it is awaited, so the save is already under way
    // while processAudioData ends the stream.
    auto keeping
        = keepForRetry(m_configuration.recoveryStore, pcm, sessionID, mode, targetLanguage);
    auto session = takeStreamingSession();
    auto processing
        = processAudioData(pcm, sessionID, mode, targetLanguage, std::move(dictionaryEntries),
                           std::move(keeping), std::move(session), std::move(onASRFallback), stop);
    co_return co_await std::move(processing);
}

QCoro::Task<VoiceProcessingResult>
StreamingVoicePipeline::processAudioData(QByteArray pcm, QString sessionID, VoiceOutputMode mode,
                                         QString targetLanguage, DictionaryEntries entries,
                                         QCoro::Task<std::optional<QString>> keeping,
                                         std::shared_ptr<ASRStreamingSession> streamingSession,
                                         std::function<void()> onASRFallback, std::stop_token stop)
{
    // The stream ends while the recording is being kept (its end records nothing); its answer is
    // taken only once the recording is on disk (or its save failed). An upload waits for the
    // save: its own events follow "asr_start", and a cancel meanwhile still spares it.
    std::optional<QCoro::Task<ASRStreamingResult>> streamFinishing;
    // A cancel closes the stream at once: its text is no longer wanted, and a service slow to
    // answer would hold the socket open until the final time-out.
    std::optional<std::stop_callback<std::function<void()>>> closeStreamOnCancel;
    if (streamingSession) {
        // Runs on the pool, so this coroutine can await the save while the stream finishes.
        const auto finishStream = [streamingSession] { return streamingSession->finish(); };
        streamFinishing.emplace(startInBackground(finishStream));
        // If the stop was already requested, the callback runs right here in the constructor;
        // otherwise it runs on the thread that requests the stop. The captured pointer keeps the
        // session alive for it.
        closeStreamOnCancel.emplace(stop, [streamingSession] { streamingSession->cancel(); });
    }
    const std::optional<QString> recoveryID = co_await std::move(keeping);
    recordStage(sessionID, u"asr_start"_s, mode, recoveryID,
                {{u"pcm_bytes"_s, QString::number(pcm.size())}});

    std::optional<Recognition> recognition;
    if (streamFinishing) {
        try {
            const ASRStreamingResult result = co_await std::move(*streamFinishing);
            record(u"asr_stream_succeeded"_s,
                   {{u"recording_session_id"_s, sessionID},
                    {u"mode"_s, rawValue(mode)},
                    {u"audio_seconds"_s, formatFixed3(result.audioSeconds)},
                    {u"original_audio_seconds"_s, formatFixed3(pcm.size() / kBytesPerSecond)},
                    {u"sent_audio_seconds"_s, formatFixed3(result.sentAudioSeconds)},
                    {u"speech_audio_seconds"_s, formatFixed3(result.speechAudioSeconds)},
                    {u"saved_audio_seconds"_s, formatFixed3(result.savedAudioSeconds)},
                    {u"trimmed_silence_runs"_s, QString::number(result.trimmedSilenceRuns)},
                    {u"connection_attempts"_s, QString::number(result.connectionAttempts)},
                    {u"socket_open_ms"_s, formatFixed1(result.socketOpenSeconds * 1000)},
                    {u"server_ready_ms"_s, formatFixed1(result.serverReadySeconds * 1000)},
                    {u"final_wait_ms"_s, formatFixed1(result.finalWaitSeconds * 1000)}});
            // The stream returns no processed audio, so the recording itself takes that place and
            // is stored as both halves of the diagnostic pair.
            recognition = Recognition {result.text, result.audioSeconds, pcm};
        } catch (...) {
            // A failed stream is not yet a failed dictation: recognition stays empty and the
            // upload below takes over. It cannot be awaited in this handler, as co_await is not
            // allowed there. After a cancel, the caller is not told of a fallback that will not
            // happen.
            record(u"asr_stream_fallback"_s,
                   {{u"recording_session_id"_s, sessionID},
                    {u"mode"_s, rawValue(mode)},
                    {u"error"_s, describeDiagnosticError(std::current_exception())}});
            if (onASRFallback && !stop.stop_requested())
                onASRFallback();
        }
    }
    // The user cancelled (or the session gave up): a new upload would spend their quota on a
    // recording they no longer want recognised. It stays kept, to be retried by hand.
    if (!recognition && stop.stop_requested()) {
        qCInfo(lcProcessing()).noquote()
            << "[Processing] asr.upload_skipped reason=cancelled session=" + sessionID;
        co_return VoiceProcessingResult {.note = cancelledNote(mode), .recoveryID = recoveryID};
    }

    const std::shared_ptr<ASRClient> asr = m_asr;
    const auto diagnosticStore = m_configuration.diagnosticStore;
    // Either recognition or failure is set once the upload has been tried. The failure branch
    // relies on this, because rethrowing a null exception pointer is undefined.
    std::exception_ptr failure;
    if (!recognition) {
        // The failure path reads the client's last values: they must be this upload's.
        asr->clearLastRecognition();
        const auto upload
            = [asr, pcm, mode, sessionID] { return asr->recognize(pcm, mode, sessionID); };
        try {
            const ASRResult result = co_await background(upload);
            recognition = Recognition {result.text, result.audioSeconds, result.processedPCM};
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!recognition) {
        // Text the client had recognised before the upload failed, if any. Trimming makes blank
        // text count as none.
        const QString fallbackText = asr->lastRecognizedText().trimmed();
        diagnosticStore->saveLater(pcm, asr->lastProcessedPCM(),
                                   QString::fromUtf16(kStoredDiagnosticPlatform),
                                   QString::fromUtf16(kStoredDictationSource), sessionID, mode,
                                   targetLanguage, fallbackText, QString());
        recordStage(sessionID, u"failed"_s, mode, recoveryID,
                    {{u"error"_s, describeDiagnosticError(failure)},
                     {u"fallback_text_len"_s, lengthText(fallbackText)}});
        VoiceProcessingResult result {.recoveryID = recoveryID};
        // Rethrown only to sort the error by its type. Empty audio, used-up quota and an expired
        // login return their own note and no text, even if some was recognised. Other errors,
        // including the remaining ASRError cases, fall through to the text check: with "abc"
        // recognised, raw and output text are both "abc" with a note that processing failed; with
        // none, the note says transcription failed.
        try {
            std::rethrow_exception(failure);
        } catch (const ASRError& error) {
            if (error.which() == ASRError::Case::EmptyAudioCapture) {
                const QString message = error.errorDescription();
                result.note = message.isEmpty() ? u"转写失败请重试"_s : message;
                co_return result;
            }
            if (error.which() == ASRError::Case::QuotaInsufficient) {
                result.note = u"可用时长不足"_s;
                co_return result;
            }
        } catch (const AuthSessionExpiredError&) {
            result.note = u"登录异常请重试"_s;
            co_return result;
        } catch (...) { }
        if (!fallbackText.isEmpty()) {
            result.rawText = fallbackText;
            result.outputText = fallbackText;
            result.note = u"处理失败请重试"_s;
        } else {
            result.note = u"转写失败请重试"_s;
        }
        co_return result;
    }

    recordStage(sessionID, u"asr_succeeded"_s, mode, recoveryID,
                {{u"raw_text_len"_s, lengthText(recognition->text)}});
    recordStage(sessionID, u"ai_process_start"_s, mode, recoveryID,
                {{u"raw_text_len"_s, lengthText(recognition->text)},
                 {u"dictionary_count"_s, QString::number(entries.size())}});

    // The work holds its own copies of the pipeline pointer, the text and the entries, so it does
    // not depend on this object while it runs on the pool.
    const auto textPipeline = m_textPipeline;
    const QString recognized = recognition->text;
    const auto process = [textPipeline, recognized, mode, targetLanguage, entries] {
        return textPipeline->process(recognized, mode, targetLanguage, entries);
    };
    VoiceProcessingResult result = co_await background(process);

    // The result does not wait for the disk; readers of the store wait for the pair instead.
    diagnosticStore->saveLater(pcm, recognition->processedPCM,
                               QString::fromUtf16(kStoredDiagnosticPlatform),
                               QString::fromUtf16(kStoredDictationSource), sessionID, mode,
                               targetLanguage, result.rawText, result.outputText);

    // A fallback is tested first: a result that used it and is also empty is reported as a failed
    // pass, not as an empty one.
    const QString stage = result.usedFallback ? u"ai_process_failed_fallback"_s
        : result.outputText.isEmpty()         ? u"ai_process_empty"_s
                                              : u"ai_process_succeeded"_s;
    recordStage(sessionID, stage, mode, recoveryID,
                {{u"raw_text_len"_s, lengthText(result.rawText)},
                 {u"output_text_len"_s, lengthText(result.outputText)},
                 {u"used_fallback"_s, result.usedFallback ? u"1"_s : u"0"_s}});
    // Set on success as well, so each result returned after the save names the kept recording, if
    // there is one.
    result.recoveryID = recoveryID;
    co_return result;
}

// Returns without waiting for capture to end. The flag is set before the clean-up is queued: a
// start still waiting does nothing, and one that has run is undone by the work behind it. Without
// a session id the client keeps the one it has.
void StreamingVoicePipeline::cancelRecording(std::optional<QString> sessionID)
{
    withdrawPendingStart();
    cancelRouteProbe();
    replaceStreamingSession(nullptr);
    const std::shared_ptr<ASRClient> asr = m_asr;
    m_captureQueue->async([asr, sessionID] {
        if (sessionID)
            asr->setRecordingSessionID(sessionID);
        asr->discardSegment();
        asr->stopMonitoring();
    });
}

void StreamingVoicePipeline::requestInputRecoveryIfStalled()
{
    // At most one recovery waits or runs at a time, so repeated calls while the queue is busy add
    // nothing. The flag is shared with the queued work, which may still run as the pipeline goes
    // away.
    if (m_recoveryQueued->exchange(true))
        return;
    const std::shared_ptr<ASRClient> asr = m_asr;
    m_captureQueue->async([asr, queued = m_recoveryQueued] {
        asr->recoverInputIfStalled();
        queued->store(false);
    });
}

// Unlike cancelRecording, this posts nothing to the capture queue and leaves the stream in its
// slot; the stream is cancelled when it is replaced or the pipeline is destroyed.
void StreamingVoicePipeline::abandonForRecovery(QString reason, std::optional<QString> sessionID)
{
    withdrawPendingStart();
    cancelRouteProbe();
    record(u"mac_voice_pipeline_abandoned"_s,
           {{u"recording_session_id"_s, sessionID.value_or(QString())}, {u"reason"_s, reason}},
           true);
}

QCoro::Task<VoiceProcessingResult>
StreamingVoicePipeline::retryRecoveredAudio(VoiceRecoveryItem item, DictionaryEntries entries,
                                            std::stop_token stop)
{
    const auto store = m_configuration.recoveryStore;
    const auto load = [store, item]() -> std::pair<VoiceRecoveryItem, QByteArray> {
        // If the retry cannot be marked, the item is used as it was given, so the attempt still
        // goes ahead. Audio that cannot be read becomes an empty array, which the check below
        // reports as missing.
        const VoiceRecoveryItem marked = store->markRetry(item).value_or(item);
        return {marked, store->audioData(marked).value_or(QByteArray())};
    };
    const auto [marked, audio] = co_await background(load);
    if (audio.isEmpty()) {
        record(u"mac_voice_recovery_missing_audio"_s,
               {{u"recording_session_id"_s, item.sessionID}, {u"recovery_id"_s, item.id}}, true);
        co_return VoiceProcessingResult {.note = u"录音恢复失败"_s, .recoveryID = item.id};
    }
    m_asr->setRecordingSessionID(item.sessionID);
    record(u"mac_voice_recovery_retry"_s,
           {{u"recording_session_id"_s, item.sessionID},
            {u"recovery_id"_s, item.id},
            {u"mode"_s, rawValue(item.mode)},
            {u"retry_count"_s, QString::number(marked.retryCount)},
            {u"audio_bytes"_s, QString::number(audio.size())},
            {u"audio_seconds"_s, formatFixed3(item.audioSeconds)}});
    // With no stream and no fallback callback, a retry goes straight to the upload and keeps its
    // existing recovery id.
    auto processing
        = processAudioData(audio, item.sessionID, item.mode, item.targetLanguage,
                           std::move(entries), alreadyKept(item.id), nullptr, nullptr, stop);
    co_return co_await std::move(processing);
}

AudioCaptureSnapshot StreamingVoicePipeline::captureSnapshot() const
{
    // Asks the client directly, not through the capture queue, so the call does not line up behind
    // work waiting there.
    return m_asr->snapshot();
}

} // namespace velliper

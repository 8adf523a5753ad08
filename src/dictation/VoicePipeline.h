#pragma once

#include "core/VoiceOutputMode.h"
#include "core/VoiceProcessingResult.h"
#include "records/VoiceRecoveryStore.h"
#include "speech/ASRClient.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace velliper {

class DictionaryEntry;

using DictionaryEntries = std::vector<std::shared_ptr<DictionaryEntry>>;

// What the session controller asks of the voice pipeline of one recording at a time. Session ids
// are passed in on every call; the pipeline keeps no dictation state beyond the current streaming
// session and route probe, and the caller compares ids itself.
//
// Main thread only, but for startCaptureAtKey(): the coroutines start and resume there.
// startRecording() throws the capture's error; everything else reports failures in its result and
// never throws.
class VoicePipeline
{
public:
    virtual ~VoicePipeline() = default;

    // Capture starts `lead` after the call, timed off the main thread: a main thread held
    // meanwhile (a window's first frame) does not make it late. `beforeCapture` runs on the
    // capture thread just before capture starts (the cues are quieted there). A start still
    // waiting out its lead is withdrawn by the next call that stops, cancels, abandons or starts
    // capture; the task then ends without capture. A capture that startCaptureAtKey() asked for
    // under the same session id is taken over instead, with its own lead and hook.
    virtual QCoro::Task<void> startRecording(QString sessionID, VoiceOutputMode mode,
                                             std::chrono::milliseconds lead,
                                             std::function<void()> beforeCapture)
        = 0;
    // Callable from any thread (the key's own, before the main thread has seen the key): capture
    // for `sessionID` starts `lead` from now, as startRecording() would start it, and what it
    // records is kept for the recording that takes it over. It is withdrawn by
    // withdrawCaptureAtKey() (main thread), by a start of another session, and with the pipeline;
    // a capture already running (a recording the main thread started) is left alone. None by
    // default: the capture then starts with startRecording().
    virtual void startCaptureAtKey(QString /*sessionID*/, std::chrono::milliseconds /*lead*/,
                                   std::function<void()> /*beforeCapture*/)
    { }
    virtual void withdrawCaptureAtKey(QString /*sessionID*/) { }
    // `stop` (the user cancelled, or the session gave up) cuts the wait for the tail of the speech
    // short, and after it nothing new goes to the service: no recognition upload starts (the
    // result then carries the cancelled note and the kept recording). A stream already under way
    // is still finished and processed, so that its late result can be kept. The callbacks run on
    // the main thread: once capture stopped, and before the one-shot upload that stands in for a
    // failed stream.
    virtual QCoro::Task<VoiceProcessingResult>
    stopAndProcess(QString sessionID, VoiceOutputMode mode, QString targetLanguage,
                   DictionaryEntries dictionaryEntries, std::function<void()> onCaptureStopped,
                   std::function<void()> onASRFallback, std::stop_token stop)
        = 0;
    virtual void cancelRecording(std::optional<QString> sessionID) = 0;
    virtual void abandonForRecovery(QString reason, std::optional<QString> sessionID) = 0;
    virtual void requestInputRecoveryIfStalled() = 0;
    // `stop` as for stopAndProcess(): before the upload has started, the retry ends without it.
    virtual QCoro::Task<VoiceProcessingResult>
    retryRecoveredAudio(VoiceRecoveryItem item, DictionaryEntries dictionaryEntries,
                        std::stop_token stop)
        = 0;
    // The capture client's published state, read under its lock.
    virtual AudioCaptureSnapshot captureSnapshot() const = 0;
};

} // namespace velliper

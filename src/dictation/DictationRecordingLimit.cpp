// The running recording of DictationSessionController: the 0.2 s tick that feeds the panel's level,
// the countdown from 270 s and the automatic stop at the 300 s limit.

#include "core/SharedSettingKeys.h"
#include "dictation/DictationSessionController.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictation/panel/PanelScheduler.h"
#include "foundation/Logging.h"
#include "foundation/Uuid.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

// The limit does not rest on the tick alone: the tick stops while capture reports no recording
// (an input being rebuilt), and a recording must still end at the limit.
void DictationSessionController::scheduleRecordingLimit(const QString& sessionID)
{
    // One limit timer at a time: the timer of an earlier session may still be pending, since the
    // end of a recording does not cancel it.
    if (m_recordingLimit)
        m_recordingLimit->cancel();
    QPointer self(this);
    m_recordingLimit
        = m_scheduler->schedule(delay(m_deps.recordingLimitSeconds), [self, sessionID] {
              // The id keeps an old timer from acting on a later recording. The call then measures
              // the time again from m_recordingStartedUptime, so that must be set before this
              // timer is scheduled, as beginRecording() does.
              if (self && self->m_isRecording && self->m_currentRecordingSessionID == sessionID)
                  self->enforceRecordingLimitIfNeeded();
          });
}

void DictationSessionController::startRecordingHUDTimer()
{
    // Stopping first retires any earlier chain of ticks. If the generation was 4, the stop makes
    // it 5 and the new chain runs as 6, so a leftover tick of 4 is dropped.
    stopRecordingHUDTimer();
    m_recordingHUDStartedUptime = uptime();
    m_lastRecordingHUDLogUptime = 0;
    m_didLogFirstRecordingHUDTick = false;
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] hud.timer.started";
    scheduleRecordingTick(++m_tickGeneration);
}

// Schedules a single tick; recordingTick() asks for the next one under the same generation.
void DictationSessionController::scheduleRecordingTick(quint64 generation)
{
    QPointer self(this);
    m_recordingTick = m_scheduler->schedule(std::chrono::milliseconds(kRecordingTickMilliseconds),
                                            [self, generation] {
                                                if (self)
                                                    self->recordingTick(generation);
                                            });
}

void DictationSessionController::stopRecordingHUDTimer()
{
    // Raised even when no tick is pending: a tick that is running right now sees the change and
    // does not schedule another.
    ++m_tickGeneration;
    if (m_recordingTick)
        m_recordingTick->cancel();
    m_recordingTick.reset();
}

void DictationSessionController::recordingTick(quint64 generation)
{
    if (generation != m_tickGeneration)
        return;
    const AudioCaptureSnapshot snapshot = m_pipeline->captureSnapshot();
    if (!snapshot.isRecording) {
        qCInfo(lcLaunchPerf())
            << "[LaunchPerf] hud.timer.stopped reason=snapshot_not_recording level="
            << snapshot.inputLevel;
        stopRecordingHUDTimer();
        return;
    }
    const double now = uptime();
    // Logs the first tick and then at most one per 0.5 s. With ticks 0.2 s apart that is about
    // every third one, as 0.4 s is too early and 0.6 s is enough.
    if (!m_didLogFirstRecordingHUDTick || now - m_lastRecordingHUDLogUptime >= 0.5) {
        const bool first = !m_didLogFirstRecordingHUDTick;
        m_didLogFirstRecordingHUDTick = true;
        m_lastRecordingHUDLogUptime = now;
        qCInfo(lcLaunchPerf()).noquote() << "[LaunchPerf] hud.tick first=" + flagText(first)
                + u" since_hud_ms="_s + formatFixed1((now - m_recordingHUDStartedUptime) * 1000)
                + u" snapshot_recording=1 level="_s + QString::number(snapshot.inputLevel);
    }
    m_pipeline->requestInputRecoveryIfStalled();
    m_panel->updateInputLevel(snapshot.inputLevel);
    // At the limit this goes through beginProcessing(), which stops the timer and so changes the
    // generation checked next.
    enforceRecordingLimitIfNeeded();
    if (generation == m_tickGeneration) // else the limit stopped the recording
        scheduleRecordingTick(generation);
}

// Called by the tick and by the limit timer. Whichever reaches the limit first clears
// m_isRecording through beginProcessing(), and the other then returns here.
void DictationSessionController::enforceRecordingLimitIfNeeded()
{
    if (!m_isRecording || !m_recordingStartedUptime)
        return;
    const double elapsed = uptime() - *m_recordingStartedUptime;
    const double limit = m_deps.recordingLimitSeconds;
    // Rounded up so that the countdown does not show 0 before the limit. With a limit of 300 s,
    // 271.4 s elapsed shows 29 and 299.8 s shows 1; at 300 s the value is 0 and the text is
    // cleared.
    const double remaining = std::ceil(limit - elapsed);
    if (remaining >= 1 && elapsed >= limit - kCountdownSeconds) {
        m_panel->viewModel()->setCountdownWarningText(u"剩余"_s + QString::number(qint64(remaining))
                                                      + u"秒"_s);
        // The alert sounds once per recording, though the text is set again at each tick;
        // beginRecording() and beginProcessing() reset the flag.
        if (!m_didPlayCountdownWarningCue) {
            m_cues->play(CuePlayer::Cue::Alert);
            m_didPlayCountdownWarningCue = true;
        }
    } else {
        m_panel->viewModel()->setCountdownWarningText(QString());
    }
    if (elapsed >= limit)
        autoStopRecordingByLimit();
}

void DictationSessionController::autoStopRecordingByLimit()
{
    if (!m_isRecording)
        return;
    if (!m_currentRecordingSessionID)
        m_currentRecordingSessionID = newUuidString();
    const QString sessionID = *m_currentRecordingSessionID;
    const VoiceOutputMode mode = m_activeMode.value_or(SharedSettingKeys::fnShortcutMode.value());
    recordRecordingSessionEvent(u"recording_stop_requested"_s, sessionID,
                                {{u"reason"_s, u"auto_limit"_s}, {u"mode"_s, rawValue(mode)}},
                                false);
    // The last argument makes processingFlow() choose the automatic completion and marks the
    // watchdog's records as auto_limit.
    beginProcessing(sessionID, mode, u"auto_limit"_s, true);
}

} // namespace velliper

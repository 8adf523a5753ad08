/*
 * Turns each captured buffer into 16 kHz mono 16-bit PCM, measures it, and adds it to the segment
 * while one is being captured. handleBuffer drives the rest in a fixed order: conversion, the
 * arrival time that the watchdog and the stall check rely on, the level meter, the silent-input
 * check, and only then the append and the frame callback. When the check asks for a new input, the
 * rebuild is queued on m_context, so the current buffer is finished first.
 */
#include "foundation/DiagnosticText.h"
#include "foundation/Logging.h"
#include "speech/ASRClient.h"
#include "speech/ASRClientCapture.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// What the capture thread does with each buffer: conversion, the level meter and the
// silent-input rule.

namespace velliper {

// A failure and converted audio are looked at separately. A buffer that converts to nothing
// returns before m_lastAudioBufferUptime is touched, so an input yielding only such buffers counts
// as delivering no audio.
void ASRClient::handleBuffer(const CapturedAudioBuffer& buffer)
{
    auto outcome = m_converter.convert(buffer);
    if (outcome.newFormat) {
        recordLifecycle(u"input_native_format_ready"_s, u"capture_output"_s,
                        {{u"input_format"_s, *outcome.newFormat},
                         {u"target_sample_rate"_s, kCaptureSampleRateText},
                         {u"target_channels"_s, u"1"_s},
                         {u"target_format"_s, u"pcm_int16"_s}});
    }
    if (outcome.failure)
        recordAudioConversionFailure(*outcome.failure);
    const QByteArray& pcm = outcome.pcm;
    if (pcm.isEmpty())
        return;
    const double t = now();
    m_lastAudioBufferUptime = t;
    // True once per generation, so each restarted input reports its own first buffer and start
    // delay.
    if (m_audioEngineGeneration != m_lastFirstBufferLoggedGeneration) {
        m_lastFirstBufferLoggedGeneration = m_audioEngineGeneration;
        const double sinceStart = std::max(0.0, t - m_audioEngineStartedUptime);
        const QString sinceBegin = m_audioEngineStartBeginUptime > 0
            ? millisecondsText(std::max(0.0, t - m_audioEngineStartBeginUptime))
            : u"-1"_s;
        // A frame is one 16-bit mono sample, hence the division by two: 3200 bytes are 1600
        // frames.
        recordLifecycle(u"first_buffer_received"_s, u"capture_output"_s,
                        {{u"frames"_s, QString::number(pcm.size() / 2)},
                         {u"since_engine_start_ms"_s, millisecondsText(sinceStart)},
                         {u"since_engine_start_begin_ms"_s, sinceBegin}});
        record(u"audio_first_buffer_received"_s,
               {{u"reason"_s, u"capture_output"_s},
                {u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"generation"_s, QString::number(m_audioEngineGeneration)},
                {u"frames"_s, QString::number(pcm.size() / 2)},
                {u"since_engine_start_ms"_s, millisecondsText(sinceStart)}});
    }
    const auto metrics = updateInputLevel(pcm);
    rebuildOnceIfInputIsSilent(metrics);
    // Comes after the silence check, so the preserved_bytes that check reports does not yet
    // include this buffer. The callback gets the same bytes, in the same order, as the segment.
    if (m_isCapturingSegment) {
        m_audioBuffer.append(pcm);
        if (m_onPCMFrameCaptured)
            m_onPCMFrameCaptured(pcm);
    }
}

// Reports only the first failure while the flag is set; an input that keeps failing would
// otherwise write two entries for every buffer.
void ASRClient::recordAudioConversionFailure(const QString& text)
{
    if (m_didRecordConversionFailure)
        return;
    m_didRecordConversionFailure = true;
    record(u"audio_convert_failed"_s,
           {{u"error"_s, text},
            {u"recording_session_id"_s, m_recordingSessionID.value_or(QString())}});
    recordLifecycle(u"audio_convert_failed"_s, u"capture_output"_s, {{u"error"_s, text}});
}

AudioLevelMetrics ASRClient::updateInputLevel(const QByteArray& pcm)
{
    const auto metrics = audioLevelMetrics(pcm);
    // The meter advances by the length of the audio, not by the clock: 3200 bytes are 1600
    // samples, or 0.1 seconds, however late they arrive.
    const double frameDuration = double(pcm.size() / 2) / 16000.0;
    const auto result = m_voiceActivityMeter.update(metrics.rms, metrics.peak, frameDuration);
    const double level = std::clamp(result.displayLevel, 0.0, 1.0);
    m_smoothedMeterLevel = level;
    setInputLevel(level);
    if (m_isCapturingSegment) {
        const double t = now();
        // Buffers arrive far more often than a log needs, so the meter line is written at most
        // twice a second, and only during a segment.
        if (t - m_lastLevelLogUptime >= 0.5) {
            m_lastLevelLogUptime = t;
            qCInfo(lcAudioInput(),
                   "[AudioInput] meter rms=%f peak=%f mapped=%f smoothed=%f bytes=%lld",
                   double(metrics.rms), double(metrics.peak), level, m_smoothedMeterLevel,
                   static_cast<long long>(m_audioBuffer.size()));
        }
    }
    return metrics;
}

void ASRClient::rebuildOnceIfInputIsSilent(const AudioLevelMetrics& metrics)
{
    if (!m_isMonitoring || !m_isCapturingSegment)
        return;
    const double t = now();
    // An empty answer means that no rebuild is due; a value is the length of the silence in
    // seconds. Without a segment start, the current time is passed in its place.
    const std::optional<double> silent
        = m_silentInput.update(metrics, t, m_segmentStartUptime.value_or(t));
    if (!silent)
        return;
    recordLifecycle(u"silent_input_rebuild_requested"_s, u"silent_input"_s,
                    {{u"silent_ms"_s, millisecondsText(*silent)},
                     {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
    record(u"audio_silent_input_restart"_s,
           {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
            {u"silent_ms"_s, millisecondsText(*silent)},
            {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
    // Not from inside the audio callback: the rebuild replaces the source that is calling.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            rebuildAudioInputPreservingCapture(u"silent_input"_s,
                                               u"audio_silent_input_restart_succeeded"_s,
                                               u"audio_silent_input_restart_failed"_s);
        },
        Qt::QueuedConnection);
}

} // namespace velliper

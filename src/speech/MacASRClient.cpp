#include "speech/MacASRClient.h"

#include "core/AppConfig.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "platform/HttpTypes.h"
#include "speech/RecognitionTypes.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <future>

namespace velliper {

namespace {

constexpr double kFirstBufferWaitSeconds = 0.45;
const QString kSampleRate = QStringLiteral("16000.0");

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString ms(double seconds)
{
    return formatFixed1(seconds * 1000.0);
}

const QLoggingCategory& audioLog()
{
    return logCategory("AudioInput");
}

} // namespace

MacASRClient::MacASRClient(std::shared_ptr<AudioInputBackend> backend, const Clock* clock,
                           const QUrl& apiBaseURL, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_clock(clock)
    , m_upload(urlByAppendingPath(apiBaseURL.isEmpty() ? AppConfig::apiBaseURL() : apiBaseURL,
                                  QStringLiteral("api/asr")))
    , m_voiceActivityMeter(VoiceActivityMeterConfig::microphoneCapture())
{
    m_thread.setObjectName(QStringLiteral("com.norvessa.velliper.mac.audio-capture"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

MacASRClient::~MacASRClient()
{
    onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_captureSession.reset();
        delete m_context;
        m_context = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
}

template<typename F>
auto MacASRClient::onCaptureThread(F&& work) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    if (QThread::currentThread() == &m_thread)
        return work();
    std::packaged_task<R()> task(std::forward<F>(work));
    auto future = task.get_future();
    QMetaObject::invokeMethod(
        m_context, [&task] { task(); }, Qt::BlockingQueuedConnection);
    return future.get();
}

double MacASRClient::now() const
{
    return m_clock ? m_clock->uptime() : uptimeSeconds();
}

void MacASRClient::record(const QString& name, const DiagnosticAttributes& attributes)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, false);
}

bool MacASRClient::engineRunning() const
{
    return m_captureSession && m_captureSession->isRunning();
}

void MacASRClient::recordLifecycle(const QString& phase, const QString& reason,
                                   DiagnosticAttributes a)
{
    a.insert(QStringLiteral("phase"), phase);
    a.insert(QStringLiteral("reason"), reason);
    a.insert(QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString()));
    a.insert(QStringLiteral("generation"), QString::number(m_audioEngineGeneration));
    a.insert(QStringLiteral("is_monitoring"), flag(m_isMonitoring));
    a.insert(QStringLiteral("is_capturing"), flag(m_isCapturingSegment));
    a.insert(QStringLiteral("tap_installed"), flag(m_tapInstalled));
    a.insert(QStringLiteral("engine_running"), flag(engineRunning()));
    a.insert(QStringLiteral("audio_bytes"), QString::number(m_audioBuffer.size()));
    a.insert(QStringLiteral("input_level"), formatFixed3(m_smoothedMeterLevel));
    record(QStringLiteral("audio_input_lifecycle"), a);
    qCInfo(audioLog(),
           "[AudioInput][Lifecycle] phase=%s reason=%s generation=%d monitoring=%d capturing=%d "
           "tap=%d running=%d bytes=%lld",
           qPrintable(phase), qPrintable(reason), m_audioEngineGeneration, int(m_isMonitoring),
           int(m_isCapturingSegment), int(m_tapInstalled), int(engineRunning()),
           static_cast<long long>(m_audioBuffer.size()));
}

void MacASRClient::setRecording(bool value)
{
    {
        std::lock_guard lock(m_snapshotLock);
        m_snapshot.isRecording = value;
    }
    QPointer<MacASRClient> self(this);
    dispatchToMain([self, value] {
        if (self && self->m_published.isRecording != value) {
            self->m_published.isRecording = value;
            Q_EMIT self->isRecordingChanged();
        }
    });
}

void MacASRClient::setPartialText(const QString& value)
{
    {
        std::lock_guard lock(m_snapshotLock);
        m_snapshot.partialText = value;
    }
    QPointer<MacASRClient> self(this);
    dispatchToMain([self, value] {
        if (self && self->m_published.partialText != value) {
            self->m_published.partialText = value;
            Q_EMIT self->partialTextChanged();
        }
    });
}

void MacASRClient::setInputLevel(double value)
{
    {
        std::lock_guard lock(m_snapshotLock);
        m_snapshot.inputLevel = value;
    }
    QPointer<MacASRClient> self(this);
    dispatchToMain([self, value] {
        if (self && self->m_published.inputLevel != value) {
            self->m_published.inputLevel = value;
            Q_EMIT self->inputLevelChanged();
        }
    });
}

MacAudioCaptureSnapshot MacASRClient::snapshot() const
{
    std::lock_guard lock(m_snapshotLock);
    return m_snapshot;
}

void MacASRClient::resetMeter()
{
    m_voiceActivityMeter.reset();
    m_smoothedMeterLevel = 0;
}

void MacASRClient::setRecordingSessionID(const std::optional<QString>& id)
{
    {
        std::lock_guard lock(m_uploadSessionIDLock);
        m_uploadSessionID = id;
    }
    onCaptureThread([this, id] { m_recordingSessionID = id; });
}

ASRResult MacASRClient::recognize(const QByteArray& pcm, VoiceOutputMode mode,
                                  const std::optional<QString>& requestID, std::stop_token stop)
{
    QString sessionID;
    {
        std::lock_guard lock(m_uploadSessionIDLock);
        sessionID = m_uploadSessionID.value_or(QString());
    }
    return m_upload.recognize(pcm, mode, requestID, sessionID, std::move(stop));
}

void MacASRClient::setOnPCMFrameCaptured(std::function<void(const QByteArray&)> hook)
{
    onCaptureThread(
        [this, hook = std::move(hook)]() mutable { m_onPCMFrameCaptured = std::move(hook); });
}

int MacASRClient::audioEngineGeneration()
{
    return onCaptureThread([this] { return m_audioEngineGeneration; });
}

bool MacASRClient::isMonitoring()
{
    return onCaptureThread([this] { return m_isMonitoring; });
}

void MacASRClient::startMonitoring()
{
    onCaptureThread([this] {
        if (m_isMonitoring)
            return;
        m_audioBuffer.clear();
        m_upload.clearLastRecognizedText();
        recordLifecycle(QStringLiteral("monitoring_start_requested"),
                        QStringLiteral("start_monitoring"));
        startAudioInput(QStringLiteral("start_monitoring"), true);
        m_isMonitoring = true;
        setPartialText({});
        setInputLevel(0);
        recordLifecycle(QStringLiteral("monitoring_started"), QStringLiteral("start_monitoring"));
    });
}

void MacASRClient::startAudioInput(const QString& reason, bool rebuildOnFailure)
{
    recordLifecycle(QStringLiteral("start_attempt"), reason);
    try {
        installTapAndStartEngine(reason);
        return;
    } catch (const std::exception& first) {
        recordLifecycle(QStringLiteral("start_failed"), reason,
                        {{QStringLiteral("error"), describeDiagnosticError(first)}});
        if (!rebuildOnFailure)
            throw;
        qCWarning(audioLog(),
                  "[AudioInput] start failed; rebuilding audio engine reason=%s error=%s",
                  qPrintable(reason), qPrintable(describeDiagnosticError(first)));
    }
    rebuildAudioEngineObject(reason + QStringLiteral("_start_retry"));
    try {
        installTapAndStartEngine(reason + QStringLiteral("_retry"));
    } catch (const std::exception& second) {
        const QString error = describeDiagnosticError(second);
        teardownAudioInput(reason + QStringLiteral("_retry_failed"));
        recordLifecycle(QStringLiteral("start_retry_failed"), reason,
                        {{QStringLiteral("error"), error}});
        record(QStringLiteral("audio_engine_start_retry_failed"),
               {{QStringLiteral("reason"), reason}, {QStringLiteral("error"), error}});
        throw;
    }
    recordLifecycle(QStringLiteral("start_retry_succeeded"), reason);
    record(QStringLiteral("audio_engine_start_retry_succeeded"),
           {{QStringLiteral("reason"), reason}});
}

void MacASRClient::installTapAndStartEngine(const QString& reason)
{
    teardownAudioInput(reason + QStringLiteral("_before_start"));
    const int generation = ++m_audioEngineGeneration;
    m_lastFirstBufferLoggedGeneration = -1;

    const auto status = m_backend->authorizationStatus();
    if (status != AudioAuthorization::Authorized) {
        const QString text = authorizationStatusText(status);
        recordLifecycle(QStringLiteral("start_blocked_microphone_not_authorized"), reason,
                        {{QStringLiteral("status"), text}});
        record(QStringLiteral("audio_engine_start_blocked"),
               {{QStringLiteral("reason"), QStringLiteral("microphone_not_authorized")},
                {QStringLiteral("status"), text}});
        throw MacASRError(MacASRError::Case::MicrophonePermissionRequired);
    }

    const auto device = m_backend->defaultDevice();
    if (!device) {
        recordLifecycle(QStringLiteral("invalid_input_format"), reason,
                        {{QStringLiteral("device"), QStringLiteral("none")}});
        record(QStringLiteral("audio_engine_invalid_input_format"),
               {{QStringLiteral("reason"), reason},
                {QStringLiteral("device"), QStringLiteral("none")}});
        throw MacASRError(MacASRError::Case::InvalidInputFormat);
    }

    QPointer<QObject> context(m_context);
    auto session
        = m_backend->makeSession(*device, [this, context](const CapturedAudioBuffer& buffer) {
              if (context)
                  handleBuffer(buffer);
          });
    const DiagnosticAttributes deviceAttributes {
        {QStringLiteral("sample_rate"), kSampleRate},
        {QStringLiteral("channels"), QStringLiteral("1")},
        {QStringLiteral("device"), device->name},
    };
    recordLifecycle(QStringLiteral("input_format_ready"), reason,
                    {{QStringLiteral("sample_rate"), kSampleRate},
                     {QStringLiteral("channels"), QStringLiteral("1")},
                     {QStringLiteral("format"), QStringLiteral("native_capture")},
                     {QStringLiteral("converter"), QStringLiteral("app_resampler")},
                     {QStringLiteral("device"), device->name},
                     {QStringLiteral("unique_id"), device->uniqueID}});
    auto tapAttributes = deviceAttributes;
    tapAttributes.insert(QStringLiteral("buffer_size"), QStringLiteral("4096"));
    recordLifecycle(QStringLiteral("install_tap_begin"), reason, tapAttributes);
    m_captureSession = std::move(session);
    m_device = device;
    m_tapInstalled = true;
    recordLifecycle(QStringLiteral("tap_installed"), reason, tapAttributes);
    recordLifecycle(QStringLiteral("engine_prepare_begin"), reason);
    recordLifecycle(QStringLiteral("engine_start_begin"), reason);

    m_audioEngineStartBeginUptime = now();
    const auto started = m_captureSession->start();
    recordLifecycle(
        QStringLiteral("engine_start_returned"), reason,
        {{QStringLiteral("start_block_ms"), ms(now() - m_audioEngineStartBeginUptime)}});

    if (started == AudioCaptureSession::StartResult::AccessDenied) {
        // The source could not be opened: the closest thing to a refused permission here.
        teardownAudioInput(reason + QStringLiteral("_start_throw"));
        const QString text = authorizationStatusText(AudioAuthorization::Denied);
        recordLifecycle(QStringLiteral("start_blocked_microphone_not_authorized"), reason,
                        {{QStringLiteral("status"), text}});
        record(QStringLiteral("audio_engine_start_blocked"),
               {{QStringLiteral("reason"), QStringLiteral("microphone_not_authorized")},
                {QStringLiteral("status"), text}});
        throw MacASRError(MacASRError::Case::MicrophonePermissionRequired);
    }
    if (started == AudioCaptureSession::StartResult::Running && engineRunning()) {
        m_lastAudioBufferUptime = now();
        m_audioEngineStartedUptime = m_lastAudioBufferUptime;
        auto started = deviceAttributes;
        started.insert(QStringLiteral("start_block_ms"), ms(now() - m_audioEngineStartBeginUptime));
        started.insert(QStringLiteral("unique_id"), device->uniqueID);
        recordLifecycle(QStringLiteral("engine_started"), reason, started);
        record(QStringLiteral("audio_engine_started"),
               {{QStringLiteral("reason"), reason},
                {QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
                {QStringLiteral("sample_rate"), kSampleRate},
                {QStringLiteral("channels"), QStringLiteral("1")},
                {QStringLiteral("generation"), QString::number(generation)},
                {QStringLiteral("device"), device->name}});
        return;
    }
    teardownAudioInput(reason + QStringLiteral("_start_throw"));
    auto failed = deviceAttributes;
    failed.insert(QStringLiteral("error"), QStringLiteral("capture_session_not_running"));
    recordLifecycle(QStringLiteral("engine_start_throw"), reason, failed);
    failed.insert(QStringLiteral("reason"), reason);
    record(QStringLiteral("audio_engine_start_failed"), failed);
    throw MacASRError(MacASRError::Case::AudioStartTimeout);
}

void MacASRClient::teardownAudioInput(const QString& reason)
{
    cancelFirstBufferWatchdog();
    const bool hadTap = m_tapInstalled;
    const bool wasRunning = engineRunning();
    if (m_captureSession || hadTap) {
        m_tapInstalled = false;
        if (m_captureSession)
            m_captureSession->stop();
    }
    m_captureSession.reset();
    recordLifecycle(QStringLiteral("teardown"), reason,
                    {{QStringLiteral("had_tap"), flag(hadTap)},
                     {QStringLiteral("was_running"), flag(wasRunning)}});
}

void MacASRClient::rebuildAudioEngineObject(const QString& reason)
{
    recordLifecycle(QStringLiteral("engine_object_rebuild_requested"), reason);
    teardownAudioInput(reason + QStringLiteral("_old_engine"));
    ++m_audioEngineGeneration;
    recordLifecycle(QStringLiteral("engine_object_rebuilt"), reason);
}

void MacASRClient::beginSegment()
{
    onCaptureThread([this] {
        m_audioBuffer.clear();
        m_upload.clearLastRecognizedText();
        setPartialText({});
        resetMeter();
        m_didRecordConversionFailure = false;
        m_silentInput.reset();
        m_converter.reset();
        m_segmentStartUptime = now();
        m_lastAudioBufferUptime = m_segmentStartUptime;
        m_lastLevelLogUptime = 0;
        m_isCapturingSegment = true;
        setRecording(true);
        scheduleFirstBufferWatchdog();
        qCInfo(audioLog(), "[AudioInput] segment begin");
        recordLifecycle(QStringLiteral("segment_begin"), QStringLiteral("begin_segment"));
    });
}

QByteArray MacASRClient::finishSegment()
{
    return onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        setInputLevel(0);
        const QByteArray pcm = m_audioBuffer;
        const double duration = std::max(0.0, now() - m_segmentStartUptime);
        qCInfo(audioLog(), "[AudioInput] segment finish bytes=%lld durationMs=%f",
               static_cast<long long>(pcm.size()), duration * 1000);
        record(QStringLiteral("segment_finish"),
               {{QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
                {QStringLiteral("bytes"), QString::number(pcm.size())},
                {QStringLiteral("duration_ms"), ms(duration)},
                {QStringLiteral("input_level"), formatFixed3(m_smoothedMeterLevel)},
                {QStringLiteral("generation"), QString::number(m_audioEngineGeneration)}});
        recordLifecycle(QStringLiteral("segment_finish"), QStringLiteral("finish_segment"),
                        {{QStringLiteral("bytes"), QString::number(pcm.size())},
                         {QStringLiteral("duration_ms"), ms(duration)},
                         {QStringLiteral("input_level"), formatFixed3(m_smoothedMeterLevel)}});
        m_audioBuffer.clear();
        return pcm;
    });
}

void MacASRClient::discardSegment()
{
    onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        setInputLevel(0);
        resetMeter();
        m_silentInput.clearSilentStretch();
        const double duration = std::max(0.0, now() - m_segmentStartUptime);
        qCInfo(audioLog(), "[AudioInput] segment discard bytes=%lld durationMs=%f",
               static_cast<long long>(m_audioBuffer.size()), duration * 1000);
        recordLifecycle(QStringLiteral("segment_discard"), QStringLiteral("discard_segment"),
                        {{QStringLiteral("bytes"), QString::number(m_audioBuffer.size())},
                         {QStringLiteral("duration_ms"), ms(duration)}});
        m_audioBuffer.clear();
    });
}

void MacASRClient::stopMonitoring()
{
    onCaptureThread([this] {
        if (!m_isMonitoring)
            return;
        teardownAudioInput(QStringLiteral("stop_monitoring"));
        m_isMonitoring = false;
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        setInputLevel(0);
        resetMeter();
        m_audioBuffer.clear();
        recordLifecycle(QStringLiteral("monitoring_stopped"), QStringLiteral("stop_monitoring"));
    });
}

void MacASRClient::cancelFirstBufferWatchdog()
{
    delete m_firstBufferWatchdog;
    m_firstBufferWatchdog = nullptr;
}

void MacASRClient::scheduleFirstBufferWatchdog()
{
    cancelFirstBufferWatchdog();
    const int generation = m_audioEngineGeneration;
    const double baseline = m_lastAudioBufferUptime;
    auto* token = new QObject(m_context);
    m_firstBufferWatchdog = token;
    QTimer::singleShot(
        int(kFirstBufferWaitSeconds * 1000), token, [this, token, generation, baseline] {
            if (m_firstBufferWatchdog == token) {
                m_firstBufferWatchdog = nullptr;
                token->deleteLater();
            }
            if (!m_isMonitoring || !m_isCapturingSegment || m_audioEngineGeneration != generation
                || m_lastAudioBufferUptime > baseline)
                return;
            qCWarning(audioLog(),
                      "[AudioInput] first buffer did not arrive; rebuilding audio engine");
            recordLifecycle(QStringLiteral("first_buffer_missing_rebuild_requested"),
                            QStringLiteral("first_buffer_missing"),
                            {{QStringLiteral("generation"), QString::number(generation)},
                             {QStringLiteral("wait_ms"), QStringLiteral("450.0")},
                             {QStringLiteral("baseline_uptime"), formatFixed3(baseline)}});
            record(
                QStringLiteral("audio_first_buffer_missing_restart"),
                {{QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
                 {QStringLiteral("generation"), QString::number(generation)},
                 {QStringLiteral("wait_ms"), QStringLiteral("450.0")}});
            rebuildAudioInputPreservingCapture(
                QStringLiteral("first_buffer_missing"),
                QStringLiteral("audio_first_buffer_missing_restart_succeeded"),
                QStringLiteral("audio_first_buffer_missing_restart_failed"));
        });
}

bool MacASRClient::recoverInputIfStalled()
{
    return onCaptureThread([this] {
        if (!m_isMonitoring || !m_isCapturingSegment)
            return false;
        const double t = now();
        const double age = t - m_segmentStartUptime;
        const double gap = t - m_lastAudioBufferUptime;
        if (age < 1.2 || gap < 0.9)
            return false;
        qCWarning(audioLog(),
                  "[AudioInput] input stalled; restarting audio engine stalledForMs=%f "
                  "preservedBytes=%lld",
                  gap * 1000, static_cast<long long>(m_audioBuffer.size()));
        recordLifecycle(
            QStringLiteral("stalled_rebuild_requested"), QStringLiteral("input_stalled"),
            {{QStringLiteral("stalled_ms"), ms(gap)},
             {QStringLiteral("preserved_bytes"), QString::number(m_audioBuffer.size())}});
        record(QStringLiteral("audio_input_stalled_restart"),
               {{QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
                {QStringLiteral("stalled_ms"), ms(gap)},
                {QStringLiteral("preserved_bytes"), QString::number(m_audioBuffer.size())}});
        return rebuildAudioInputPreservingCapture(
            QStringLiteral("input_stalled"),
            QStringLiteral("audio_input_stalled_restart_succeeded"),
            QStringLiteral("audio_input_stalled_restart_failed"));
    });
}

bool MacASRClient::rebuildAudioInputPreservingCapture(const QString& reason,
                                                      const QString& successEvent,
                                                      const QString& failureEvent)
{
    if (m_isRebuildingAudioInput)
        return false;
    m_isRebuildingAudioInput = true;
    const QByteArray preserved = m_audioBuffer;
    const double start = m_segmentStartUptime;
    const bool wasCapturing = m_isCapturingSegment;
    m_isMonitoring = false;
    m_isCapturingSegment = false;
    setRecording(false);
    setInputLevel(0);
    const QString preservedBytes = QString::number(preserved.size());
    recordLifecycle(QStringLiteral("capture_preserved_for_rebuild"), reason,
                    {{QStringLiteral("preserved_bytes"), preservedBytes},
                     {QStringLiteral("was_capturing"), flag(wasCapturing)}});
    bool succeeded = false;
    try {
        rebuildAudioEngineObject(reason);
        startAudioInput(reason, true);
        m_audioBuffer = preserved;
        m_segmentStartUptime = start;
        m_lastAudioBufferUptime = now();
        m_isCapturingSegment = wasCapturing;
        setRecording(wasCapturing);
        m_isMonitoring = true;
        if (wasCapturing)
            scheduleFirstBufferWatchdog();
        qCInfo(audioLog(),
               "[AudioInput] audio input rebuild succeeded reason=%s preservedBytes=%lld",
               qPrintable(reason), static_cast<long long>(preserved.size()));
        recordLifecycle(QStringLiteral("rebuild_succeeded"), reason,
                        {{QStringLiteral("preserved_bytes"), preservedBytes},
                         {QStringLiteral("was_capturing"), flag(wasCapturing)}});
        record(successEvent,
               {{QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
                {QStringLiteral("reason"), reason},
                {QStringLiteral("preserved_bytes"), preservedBytes},
                {QStringLiteral("generation"), QString::number(m_audioEngineGeneration)}});
        succeeded = true;
    } catch (const std::exception& e) {
        const QString error = describeDiagnosticError(e);
        m_audioBuffer = preserved;
        m_segmentStartUptime = start;
        m_isCapturingSegment = wasCapturing;
        setRecording(wasCapturing);
        qCWarning(audioLog(), "[AudioInput] audio input rebuild failed reason=%s error=%s",
                  qPrintable(reason), qPrintable(error));
        recordLifecycle(QStringLiteral("rebuild_failed"), reason,
                        {{QStringLiteral("error"), error},
                         {QStringLiteral("preserved_bytes"), preservedBytes},
                         {QStringLiteral("was_capturing"), flag(wasCapturing)}});
        m_isCapturingSegment = false;
        setRecording(false);
        recordLifecycle(QStringLiteral("capture_paused_after_rebuild_failed"), reason,
                        {{QStringLiteral("preserved_bytes"), preservedBytes}});
        record(failureEvent,
               {{QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
                {QStringLiteral("reason"), reason},
                {QStringLiteral("error"), error},
                {QStringLiteral("preserved_bytes"), preservedBytes},
                {QStringLiteral("generation"), QString::number(m_audioEngineGeneration)}});
    }
    m_isRebuildingAudioInput = false;
    return succeeded;
}

void MacASRClient::handleBuffer(const CapturedAudioBuffer& buffer)
{
    auto outcome = m_converter.convert(buffer);
    if (outcome.newFormat) {
        recordLifecycle(QStringLiteral("input_native_format_ready"),
                        QStringLiteral("capture_output"),
                        {{QStringLiteral("input_format"), *outcome.newFormat},
                         {QStringLiteral("target_sample_rate"), kSampleRate},
                         {QStringLiteral("target_channels"), QStringLiteral("1")},
                         {QStringLiteral("target_format"), QStringLiteral("pcm_int16")}});
    }
    if (outcome.failure)
        recordAudioConversionFailure(*outcome.failure);
    const QByteArray& pcm = outcome.pcm;
    if (pcm.isEmpty())
        return;
    const double t = now();
    m_lastAudioBufferUptime = t;
    if (m_audioEngineGeneration != m_lastFirstBufferLoggedGeneration) {
        m_lastFirstBufferLoggedGeneration = m_audioEngineGeneration;
        const double sinceStart = std::max(0.0, t - m_audioEngineStartedUptime);
        const QString sinceBegin = m_audioEngineStartBeginUptime > 0
            ? ms(std::max(0.0, t - m_audioEngineStartBeginUptime))
            : QStringLiteral("-1");
        recordLifecycle(QStringLiteral("first_buffer_received"), QStringLiteral("capture_output"),
                        {{QStringLiteral("frames"), QString::number(pcm.size() / 2)},
                         {QStringLiteral("since_engine_start_ms"), ms(sinceStart)},
                         {QStringLiteral("since_engine_start_begin_ms"), sinceBegin}});
        record(QStringLiteral("audio_first_buffer_received"),
               {{QStringLiteral("reason"), QStringLiteral("capture_output")},
                {QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
                {QStringLiteral("generation"), QString::number(m_audioEngineGeneration)},
                {QStringLiteral("frames"), QString::number(pcm.size() / 2)},
                {QStringLiteral("since_engine_start_ms"), ms(sinceStart)}});
    }
    const auto metrics = updateInputLevel(pcm);
    rebuildOnceIfInputIsSilent(metrics);
    if (m_isCapturingSegment) {
        m_audioBuffer.append(pcm);
        if (m_onPCMFrameCaptured)
            m_onPCMFrameCaptured(pcm);
    }
}

void MacASRClient::recordAudioConversionFailure(const QString& text)
{
    if (m_didRecordConversionFailure)
        return;
    m_didRecordConversionFailure = true;
    record(QStringLiteral("audio_convert_failed"),
           {{QStringLiteral("error"), text},
            {QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())}});
    recordLifecycle(QStringLiteral("audio_convert_failed"), QStringLiteral("capture_output"),
                    {{QStringLiteral("error"), text}});
}

AudioLevelMetrics MacASRClient::updateInputLevel(const QByteArray& pcm)
{
    const auto metrics = audioLevelMetrics(pcm);
    const double frameDuration = double(pcm.size() / 2) / 16000.0;
    const auto result = m_voiceActivityMeter.update(metrics.rms, metrics.peak, frameDuration);
    const double level = std::clamp(result.displayLevel, 0.0, 1.0);
    m_smoothedMeterLevel = level;
    setInputLevel(level);
    if (m_isCapturingSegment) {
        const double t = now();
        if (t - m_lastLevelLogUptime >= 0.5) {
            m_lastLevelLogUptime = t;
            qCInfo(audioLog(), "[AudioInput] meter rms=%f peak=%f mapped=%f smoothed=%f bytes=%lld",
                   double(metrics.rms), double(metrics.peak), level, m_smoothedMeterLevel,
                   static_cast<long long>(m_audioBuffer.size()));
        }
    }
    return metrics;
}

void MacASRClient::rebuildOnceIfInputIsSilent(const AudioLevelMetrics& metrics)
{
    if (!m_isMonitoring || !m_isCapturingSegment)
        return;
    const std::optional<double> silent = m_silentInput.update(metrics, now(), m_segmentStartUptime);
    if (!silent)
        return;
    recordLifecycle(QStringLiteral("silent_input_rebuild_requested"),
                    QStringLiteral("silent_input"),
                    {{QStringLiteral("silent_ms"), ms(*silent)},
                     {QStringLiteral("preserved_bytes"), QString::number(m_audioBuffer.size())}});
    record(QStringLiteral("audio_silent_input_restart"),
           {{QStringLiteral("recording_session_id"), m_recordingSessionID.value_or(QString())},
            {QStringLiteral("silent_ms"), ms(*silent)},
            {QStringLiteral("preserved_bytes"), QString::number(m_audioBuffer.size())}});
    // Not from inside the audio callback: the rebuild replaces the source that is calling.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            rebuildAudioInputPreservingCapture(
                QStringLiteral("silent_input"),
                QStringLiteral("audio_silent_input_restart_succeeded"),
                QStringLiteral("audio_silent_input_restart_failed"));
        },
        Qt::QueuedConnection);
}

} // namespace velliper

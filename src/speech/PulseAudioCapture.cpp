/*
 * Records from one PulseAudio source and hands the sound to a handler as float buffers on the
 * owner's thread. start() brings up a loop thread, connects, asks for the source's format and
 * opens a record stream, with one deadline over the whole sequence. From then on the loop thread
 * drains fragments into a pending byte array and posts a delivery, which the owner's event loop
 * runs to cut whole frames and call the handler. Stream and context are touched under the loop
 * lock, the pending bytes under their own mutex, and stop() undoes it all.
 */
#include "speech/PulseAudioCapture.h"

#include "foundation/Logging.h"

#include <QSysInfo>

namespace velliper {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server hands audio over in fragments of about this length.
constexpr pa_usec_t kFragmentMicroseconds = 50'000;

PulseAudioCaptureSession& self(void* pointer)
{
    return *static_cast<PulseAudioCaptureSession*>(pointer);
}

// Moves what the stream holds into `pending`.
void drain(pa_stream* stream, std::mutex& lock, QByteArray& pending)
{
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means the buffer is empty, and then there is nothing to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (data) { // a hole (no data) is dropped unread
            std::lock_guard guard(lock);
            pending.append(static_cast<const char*>(data), qsizetype(bytes));
        }
        // Dropping moves the read position on, for holes too; without it the next peek would
        // return the same fragment and the loop would not end.
        pa_stream_drop(stream);
    }
}

} // namespace

PulseAudioCaptureSession::PulseAudioCaptureSession(AudioInputDeviceInfo device,
                                                   AudioBufferHandler onBuffer)
    : m_device(std::move(device))
    , m_onBuffer(std::move(onBuffer))
{ }

PulseAudioCaptureSession::~PulseAudioCaptureSession()
{
    stop();
}

AudioCaptureSession::StartResult PulseAudioCaptureSession::start()
{
    stop();
    // Cleared after stop(), because callbacks of the previous loop could still set it until that
    // loop is gone.
    m_failed = false;
    m_loop.emplace();
    // Created on the calling thread, so queued deliveries run there, and before connecting,
    // because onReadable uses it.
    m_receiver = std::make_unique<QObject>();
    const QByteArray source = m_device.uniqueID.toUtf8();
    StartResult result = StartResult::NotRunning;
    {
        std::lock_guard loop(*m_loop);
        result = connectLocked(source, Clock::now() + kStartLimit);
        // Within the same hold of the lock: the connection takes its unanswered operations along
        // before any callback could reach them.
        if (result != StartResult::Running) {
            m_stream.reset();
            m_context.reset();
        }
    }
    if (result != StartResult::Running) {
        qCWarning(lcAudioInput(), "[AudioInput] source %s did not start (%s)", source.constData(),
                  result == StartResult::NotRunning ? "no answer in time" : "refused");
        // Called once the lock's scope has closed, since stop() locks the loop itself and then
        // destroys it.
        stop();
    }
    return result;
}

AudioCaptureSession::StartResult
PulseAudioCaptureSession::connectLocked(const QByteArray& source,
                                        std::chrono::steady_clock::time_point deadline)
{
    const auto remaining = [&] {
        // The three waits share one deadline: if the context takes 2 of the 6 seconds, 4 are left
        // for the rest. A passed deadline gives 0, not a negative wait.
        return std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 0ms);
    };
    m_context = pulse::newContext(m_loop->api());
    if (!m_context)
        return StartResult::AccessDenied;
    pa_context* context = m_context.get();
    pa_context_set_state_callback(context, &PulseAudioCaptureSession::onContextState, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return StartResult::AccessDenied;
    if (!m_loop->waitUntil(
            [&] {
                const pa_context_state_t state = pa_context_get_state(context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            remaining()))
        return StartResult::NotRunning;
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
        return StartResult::AccessDenied; // no server

    // The source's own rate and channels, so that the server only changes the sample type.
    struct SourceFormat
    {
        // The callback is a plain C function without captures, so it reaches the session through
        // this struct. The struct lives on the stack, so the callback must not run after this
        // method returns.
        PulseAudioCaptureSession* session;
        bool answered = false;
        std::optional<pa_sample_spec> sample {};
        pa_channel_map channels {};
    } format {this};
    pulse::release(pa_context_get_source_info_by_name(
        context, source.constData(),
        [](pa_context*, const pa_source_info* info, int last, void* pointer) {
            auto* format = static_cast<SourceFormat*>(pointer);
            // A source arrives with last == 0; a closing call follows with last nonzero, positive
            // at the end of the list and negative on error. An unknown source therefore ends as
            // answered with no sample.
            if (last == 0 && info) {
                format->sample = info->sample_spec;
                format->channels = info->channel_map;
                return;
            }
            format->answered = true;
            format->session->m_loop->signal();
        },
        &format));
    // Left unanswered, start() ends the connection, and the operation, under this same lock.
    if (!m_loop->waitUntil([&] { return format.answered || m_failed; }, remaining()))
        return StartResult::NotRunning;
    if (!format.sample)
        return StartResult::AccessDenied; // no such source (any more)

    const pa_sample_spec sample {PA_SAMPLE_FLOAT32NE, format.sample->rate, format.sample->channels};
    m_stream.reset(pa_stream_new(context, "语音输入", &sample, &format.channels));
    if (!m_stream)
        return StartResult::AccessDenied;
    pa_stream_set_state_callback(m_stream.get(), &PulseAudioCaptureSession::onStreamState, this);
    pa_stream_set_read_callback(m_stream.get(), &PulseAudioCaptureSession::onReadable, this);
    pa_buffer_attr buffering;
    // The value -1 leaves a field to the server; tlength, prebuf and minreq matter for playback
    // alone.
    buffering.maxlength = uint32_t(-1);
    buffering.tlength = uint32_t(-1);
    buffering.prebuf = uint32_t(-1);
    buffering.minreq = uint32_t(-1);
    // At 48000 Hz stereo a frame is 8 bytes, so 50 ms is 2400 frames or 19200 bytes.
    buffering.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMicroseconds, &sample));
    if (pa_stream_connect_record(m_stream.get(), source.constData(), &buffering,
                                 PA_STREAM_ADJUST_LATENCY)
        < 0)
        return StartResult::AccessDenied;
    if (!m_loop->waitUntil(
            [&] {
                const pa_stream_state_t state = pa_stream_get_state(m_stream.get());
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            remaining()))
        return StartResult::NotRunning;
    if (pa_stream_get_state(m_stream.get()) != PA_STREAM_READY)
        return StartResult::AccessDenied;

    // Queued deliveries cannot run before start() returns to the event loop, so they find this
    // format already set.
    m_format = AudioStreamDescription {};
    m_format.sampleRate = sample.rate;
    m_format.channelsPerFrame = sample.channels;
    m_format.bitsPerChannel = 32;
    m_format.bytesPerFrame = quint32(pa_frame_size(&sample));
    m_format.formatFlags = AudioStreamDescription::kFlagFloat;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        m_format.formatFlags |= AudioStreamDescription::kFlagBigEndian;
    m_aligner.reset(int(m_format.bytesPerFrame));
    m_running = true;
    return StartResult::Running;
}

bool PulseAudioCaptureSession::isRunning() const
{
    // A failure on the loop thread leaves m_running set; the resources stay until stop().
    return m_running && !m_failed;
}

void PulseAudioCaptureSession::deliverPending()
{
    if (!m_loop)
        return;
    {
        // Holding the loop lock keeps onReadable from draining the same stream at the same time.
        std::lock_guard loop(*m_loop);
        if (m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY)
            drain(m_stream.get(), m_pendingLock, m_pending);
    }
    // Runs after the loop lock is released, so a slow handler does not hold up the loop thread. A
    // delivery already posted may then find nothing pending and return early.
    deliver();
}

void PulseAudioCaptureSession::stop()
{
    m_running = false;
    if (m_loop) {
        {
            std::lock_guard loop(*m_loop);
            m_stream.reset();
            m_context.reset();
        }
        // The loop ends before the receiver is destroyed, because onReadable posts to the receiver
        // from the loop thread.
        m_loop.reset(); // no callback runs after this
    }
    // Drops the deliveries still posted to it.
    m_receiver.reset();
    // A dropped delivery never clears this flag; left set, it would keep onReadable from posting
    // after a restart.
    m_deliveryPosted = false;
    std::lock_guard guard(m_pendingLock);
    m_pending.clear();
}

void PulseAudioCaptureSession::deliver()
{
    QByteArray bytes;
    {
        std::lock_guard guard(m_pendingLock);
        // Swapping keeps the lock brief, so the loop thread can go on appending while the handler
        // works.
        bytes.swap(m_pending);
    }
    // A read may end inside a frame: its bytes wait for the next read.
    bytes = m_aligner.take(bytes);
    if (bytes.isEmpty() || m_format.bytesPerFrame == 0)
        return;
    CapturedAudioBuffer buffer;
    buffer.format = m_format;
    buffer.frameCount = bytes.size() / m_format.bytesPerFrame;
    // The view points into the local `bytes`, so the handler must copy whatever it needs beyond
    // the call.
    buffer.buffers.push_back(AudioBufferView {bytes.constData(), bytes.size()});
    m_onBuffer(buffer);
}

void PulseAudioCaptureSession::onContextState(pa_context* context, void* pointer)
{
    PulseAudioCaptureSession& session = self(pointer);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        session.m_failed = true; // the server went away
    // Wakes start(), which rechecks its condition on every signal.
    session.m_loop->signal();
}

void PulseAudioCaptureSession::onStreamState(pa_stream* stream, void* pointer)
{
    PulseAudioCaptureSession& session = self(pointer);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        session.m_failed = true; // the source went with nowhere to move the stream
    session.m_loop->signal();
}

void PulseAudioCaptureSession::onReadable(pa_stream* stream, size_t, void* pointer)
{
    PulseAudioCaptureSession& session = self(pointer);
    drain(stream, session.m_pendingLock, session.m_pending);
    // The bytes are appended before the flag is tested: if it was still set, the waiting delivery
    // has yet to swap and will take them.
    if (session.m_deliveryPosted.exchange(true))
        return; // one delivery waiting takes everything
    QMetaObject::invokeMethod(
        session.m_receiver.get(),
        [&session] {
            // Cleared before the swap in deliver(); the other way round, bytes arriving in between
            // would get no post and wait for the next read.
            session.m_deliveryPosted = false;
            session.deliver();
        },
        Qt::QueuedConnection);
}

} // namespace velliper

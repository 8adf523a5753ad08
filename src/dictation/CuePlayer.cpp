#include "dictation/CuePlayer.h"

#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "speech/PulseAudioLoop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A cue answers the key just pressed: one the server cannot start by then is dropped, not played
// late.
constexpr auto kLatestStart = 1s;
// How long a capture waits for the start cue to be played out (it normally is soon after the end
// of its lead); the microphone opens afterwards.
constexpr auto kStartCueGrace = 250ms;

constexpr std::array kNames {"start", "stop", "cancel", "alert"};

struct Sound
{
    pa_sample_spec format {};
    QByteArray pcm;
};

// A PCM WAV file (8 or 16 bit integer, 32 bit float); nothing for any other.
std::optional<Sound> readWave(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<pa_sample_spec> format;
    std::optional<QByteArray> pcm;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const qsizetype body = at + 8;
        const qsizetype size = std::min<qsizetype>(
            qFromLittleEndian<quint32>(data.constData() + at + 4), data.size() - body);
        if (id == "fmt " && size >= 16) {
            const char* fmt = data.constData() + body;
            const quint16 encoding = qFromLittleEndian<quint16>(fmt);
            const quint16 bits = qFromLittleEndian<quint16>(fmt + 14);
            pa_sample_spec read {
                PA_SAMPLE_INVALID, qFromLittleEndian<quint32>(fmt + 4),
                quint8(std::min<quint16>(qFromLittleEndian<quint16>(fmt + 2), 255))};
            if (encoding == 1 && bits == 16)
                read.format = PA_SAMPLE_S16LE;
            else if (encoding == 1 && bits == 8)
                read.format = PA_SAMPLE_U8;
            else if (encoding == 3 && bits == 32)
                read.format = PA_SAMPLE_FLOAT32LE;
            if (!pa_sample_spec_valid(&read))
                return std::nullopt;
            format = read;
        } else if (id == "data") {
            pcm = data.mid(body, size);
        }
        at = body + size + (size & 1);
    }
    if (!format || !pcm)
        return std::nullopt;
    const qsizetype frame = qsizetype(pa_frame_size(&*format));
    pcm->truncate(pcm->size() - pcm->size() % frame);
    if (pcm->isEmpty())
        return std::nullopt;
    return Sound {*format, *pcm};
}

void ringBell()
{
    dispatchToMain([] { QApplication::beep(); });
}

// Each cue plays on a stream of its own over one connection, made when a cue first needs it and
// again after the server went away. Everything that waits on the server happens in callbacks on
// the libpulse loop thread; a caller, on whichever thread, only takes the loop's lock for a
// moment.
class PulseCuePlayer final : public CuePlayer
{
public:
    PulseCuePlayer()
    {
        const QString folder = QCoreApplication::applicationDirPath() + u"/resources/sounds/"_s;
        for (size_t i = 0; i < kNames.size(); ++i) {
            const QString file = QString::fromLatin1(kNames[i]) + u".wav"_s;
            m_sounds[i] = readWave(folder + file);
            if (!m_sounds[i])
                qCWarning(lcLaunchPerf()) << "[LaunchPerf] cue.missing file=" << file;
        }
        try {
            m_loop.emplace();
        } catch (const std::exception& error) {
            qCWarning(lcLaunchPerf(), "[LaunchPerf] cue.unavailable error=%s", error.what());
        }
    }

    ~PulseCuePlayer() override
    {
        if (!m_loop)
            return;
        {
            std::lock_guard loop(*m_loop);
            for (auto& playing : m_playing)
                playing.reset();
            m_context.reset();
        }
        m_loop.reset(); // no callback runs after this
    }

    void play(Cue cue) override
    {
        qCInfo(lcLaunchPerf(), "[LaunchPerf] cue.play name=%s", kNames[size_t(cue)]);
        const Sound* sound = soundFor(cue);
        if (!sound || !m_loop) {
            ringBell();
            return;
        }
        std::lock_guard loop(*m_loop);
        m_playing[size_t(cue)].reset(); // played again from the start
        if (m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY) {
            start(cue, *sound);
            return;
        }
        m_pending = Pending {cue, sound, Clock::now()};
        connect();
    }

    void quietForCapture() override
    {
        if (!m_loop)
            return;
        std::vector<const char*> cut;
        {
            std::lock_guard loop(*m_loop);
            auto& start = m_playing[size_t(Cue::Start)];
            if (start)
                m_loop->waitUntil([&] { return !start; }, kStartCueGrace);
            // What the server has not begun to play by now would begin in the recording.
            m_pending.reset();
            // Their removal goes out on this connection before the capture makes its own.
            for (size_t i = 0; i < m_playing.size(); ++i)
                if (std::exchange(m_playing[i], nullptr))
                    cut.push_back(kNames[i]);
        }
        for (const char* name : cut)
            qCInfo(lcLaunchPerf(), "[LaunchPerf] cue.cut name=%s reason=capture_start", name);
    }

private:
    struct Pending
    {
        Cue cue;
        const Sound* sound;
        Clock::time_point asked;
    };
    struct Playing
    {
        Playing(PulseCuePlayer* player, Cue cue, const Sound* sound)
            : player(player)
            , cue(cue)
            , sound(sound)
        { }
        PulseCuePlayer* player;
        Cue cue;
        const Sound* sound;
        qsizetype written = 0;
        pulse::Stream stream;
        // Until the server has played what it holds; cancelled should this go first.
        pa_operation* draining = nullptr;

        ~Playing()
        {
            if (draining) {
                pa_operation_cancel(draining);
                pa_operation_unref(draining);
            }
        }
    };

    const Sound* soundFor(Cue cue) const
    {
        if (const auto& sound = m_sounds[size_t(cue)])
            return &*sound;
        const auto& alert = m_sounds[size_t(Cue::Alert)];
        return alert ? &*alert : nullptr;
    }

    // With the loop locked.
    void connect()
    {
        if (m_context)
            return; // under way
        m_context = pulse::newContext(m_loop->api());
        if (m_context) {
            pa_context_set_state_callback(m_context.get(), &PulseCuePlayer::onContextState, this);
            if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0)
                return;
        }
        m_context.reset();
        m_pending.reset();
        ringBell();
    }

    // With the loop locked and the connection ready.
    void start(Cue cue, const Sound& sound)
    {
        auto playing = std::make_unique<Playing>(this, cue, &sound);
        playing->stream.reset(pa_stream_new(m_context.get(), "提示音", &sound.format, nullptr));
        pa_stream* stream = playing->stream.get();
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, &PulseCuePlayer::onStreamState, playing.get());
        pa_stream_set_write_callback(stream, &PulseCuePlayer::onWritable, playing.get());
        pa_cvolume volume;
        pa_cvolume_set(&volume, sound.format.channels, pa_sw_volume_from_linear(kVolume));
        // The server asks for the whole cue at once (playback waits until its buffer is full), and
        // the output plays it that soon: left at its longest latency, an idle output (the null
        // sink at least) had already passed on its next stretch of silence, and the first cue was
        // lost.
        pa_buffer_attr buffering;
        buffering.maxlength = uint32_t(-1);
        buffering.tlength = uint32_t(sound.pcm.size());
        buffering.prebuf = uint32_t(-1);
        buffering.minreq = uint32_t(-1);
        buffering.fragsize = uint32_t(-1);
        if (pa_stream_connect_playback(stream, nullptr, &buffering, PA_STREAM_ADJUST_LATENCY,
                                       &volume, nullptr)
            < 0)
            return;
        m_playing[size_t(cue)] = std::move(playing);
    }

    // Loop thread.
    static void onContextState(pa_context* context, void* pointer)
    {
        auto& player = *static_cast<PulseCuePlayer*>(pointer);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            if (const auto pending = std::exchange(player.m_pending, std::nullopt);
                pending && Clock::now() - pending->asked <= kLatestStart)
                player.start(pending->cue, *pending->sound);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            // The streams went with the connection; the next cue connects again.
            for (auto& playing : player.m_playing)
                playing.reset();
            const auto pending = std::exchange(player.m_pending, std::nullopt);
            player.m_context.reset();
            if (pending && Clock::now() - pending->asked <= kLatestStart)
                ringBell();
            break;
        }
        default:
            break;
        }
    }

    static void onStreamState(pa_stream* stream, void* pointer)
    {
        const auto& playing = *static_cast<Playing*>(pointer);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            return;
        PulseCuePlayer* player = playing.player;
        player->m_playing[size_t(playing.cue)].reset();
        player->m_loop->signal(); // a capture may wait for this cue's end
    }

    static void onWritable(pa_stream* stream, size_t bytes, void* pointer)
    {
        auto& playing = *static_cast<Playing*>(pointer);
        const Sound& sound = *playing.sound;
        const qsizetype frame = qsizetype(pa_frame_size(&sound.format));
        qsizetype chunk = std::min<qsizetype>(qsizetype(bytes), sound.pcm.size() - playing.written);
        chunk -= chunk % frame;
        if (chunk <= 0)
            return;
        pa_stream_write(stream, sound.pcm.constData() + playing.written, size_t(chunk), nullptr, 0,
                        PA_SEEK_RELATIVE);
        playing.written += chunk;
        if (playing.written < sound.pcm.size())
            return;
        // Should the server have made its buffer larger than the cue, it would wait for more.
        pulse::release(pa_stream_trigger(stream, nullptr, nullptr));
        playing.draining = pa_stream_drain(stream, &PulseCuePlayer::onPlayed, &playing);
    }

    static void onPlayed(pa_stream*, int, void* pointer)
    {
        auto& playing = *static_cast<Playing*>(pointer);
        // The server keeps its own reference while this runs.
        pa_operation_unref(std::exchange(playing.draining, nullptr));
        PulseCuePlayer* player = playing.player;
        player->m_playing[size_t(playing.cue)].reset();
        player->m_loop->signal(); // a capture may wait for this cue's end
    }

    std::array<std::optional<Sound>, kNames.size()> m_sounds;
    std::optional<pulse::MainLoop> m_loop;
    // Below: with the loop locked, or on its thread.
    pulse::Context m_context;
    std::optional<Pending> m_pending;
    std::array<std::unique_ptr<Playing>, kNames.size()> m_playing;
};

} // namespace

std::shared_ptr<CuePlayer> CuePlayer::soundEffects()
{
    return std::make_shared<PulseCuePlayer>();
}

} // namespace velliper

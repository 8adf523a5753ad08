/*
 * Decodes 16-bit PCM into float samples and scores how closely two runs of samples match. The
 * decoded vectors are in the form likeness() takes; it does no resampling, so both of its inputs
 * must already share one rate. A file that can't be used gives an empty vector, which likeness()
 * scores as 0 rather than reporting.
 */
#include "support/SoundLikeness.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace velliper::test {

std::vector<float> waveSamples(const QString& path, int rate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    int channels = 0;
    int fileRate = 0;
    QByteArray pcm;
    // Chunks follow the 12-byte RIFF header, each with a 4-byte id and a 4-byte size; unknown ones
    // are stepped over.
    for (qsizetype at = 12; at + 8 <= data.size();) {
        const QByteArray id = data.mid(at, 4);
        const qsizetype size = qFromLittleEndian<quint32>(data.constData() + at + 4);
        const char* body = data.constData() + at + 8;
        if (id == "fmt " && size >= 16 && qFromLittleEndian<quint16>(body) == 1
            && qFromLittleEndian<quint16>(body + 14) == 16) {
            channels = qFromLittleEndian<quint16>(body + 2);
            fileRate = int(qFromLittleEndian<quint32>(body + 4));
        } else if (id == "data") {
            pcm = data.mid(at + 8, size);
        }
        // Chunk bodies are padded to an even length: a size of 5 advances by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    if (!data.startsWith("RIFF") || channels <= 0 || fileRate <= 0 || pcm.isEmpty())
        return {};
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype frames = pcm.size() / 2 / channels;
    std::vector<float> mixed(size_t(frames), 0.0f);
    for (qsizetype frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            mixed[size_t(frame)]
                += float(samples[frame * channels + channel]) / 32768.0f / float(channels);
    std::vector<float> out;
    const double step = double(fileRate) / rate;
    // From 48000 to 16000 Hz the step is 3; from 8000 Hz it is 0.5. Stopping while `at + 1` is
    // still a frame keeps `before + 1` inside `mixed`.
    for (double at = 0; at + 1 < double(frames); at += step) {
        const auto before = size_t(at);
        const float part = float(at - double(before));
        out.push_back(mixed[before] * (1 - part) + mixed[before + 1] * part);
    }
    return out;
}

std::vector<float> pcm16Samples(const QByteArray& pcm)
{
    std::vector<float> out(size_t(pcm.size() / 2));
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(samples[i]) / 32768.0f;
    return out;
}

double likeness(const std::vector<float>& heard, const std::vector<float>& sound, Overlap overlap,
                int rate)
{
    const auto n = qsizetype(heard.size());
    const auto m = qsizetype(sound.size());
    // At 16000 Hz `AnyPart` needs 480 samples; a sound shorter than that must overlap completely.
    const qsizetype least = overlap == Overlap::Whole ? m : std::min<qsizetype>(m, rate * 3 / 100);
    // Quieter than this, a stretch of `heard` is silence (about -70 dB).
    constexpr double kSilentSquare = 1e-7;
    // Starting at 0 means a sound that only matches upside down scores 0, not a negative value.
    double best = 0;
    // `heard[i + shift]` against `sound[i]`.
    for (qsizetype shift = least - m; shift <= n - least; ++shift) {
        const qsizetype from = std::max<qsizetype>(0, -shift);
        const qsizetype to = std::min(m, n - shift);
        // The shift bounds don't ensure this overlap when `heard` itself is shorter than `least`.
        if (to - from < least)
            continue;
        double product = 0;
        double heardEnergy = 0;
        double soundEnergy = 0;
        for (qsizetype i = from; i < to; ++i) {
            const double h = heard[size_t(i + shift)];
            const double s = sound[size_t(i)];
            product += h * s;
            heardEnergy += h * h;
            soundEnergy += s * s;
        }
        // Also keeps the division below from meeting a zero energy.
        if (heardEnergy < kSilentSquare * double(to - from) || soundEnergy <= 0)
            continue;
        best = std::max(best, product / std::sqrt(heardEnergy * soundEnergy));
    }
    return best;
}

} // namespace velliper::test

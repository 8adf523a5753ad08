/*
 * Joins the kept bytes with each read and hands out only the whole frames of the result.
 */
#include "speech/AudioFrameAligner.h"

namespace velliper {

AudioFrameAligner::AudioFrameAligner(int bytesPerFrame)
    : m_bytesPerFrame(bytesPerFrame)
{ }

void AudioFrameAligner::reset(int bytesPerFrame)
{
    m_bytesPerFrame = bytesPerFrame;
    m_pending.clear();
}

QByteArray AudioFrameAligner::take(QByteArrayView bytes)
{
    if (m_bytesPerFrame <= 0)
        return bytes.toByteArray();
    QByteArray stream = std::exchange(m_pending, {});
    stream.append(bytes.data(), bytes.size());
    // With 4-byte frames, 2 kept bytes and a read of 7 make 9: 8 go out, 1 stays.
    const qsizetype whole = stream.size() - stream.size() % m_bytesPerFrame;
    m_pending = stream.mid(whole);
    stream.truncate(whole);
    return stream;
}

} // namespace velliper

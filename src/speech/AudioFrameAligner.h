#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace velliper {

// Cuts a stream of interleaved audio bytes into whole frames. A read may end inside a frame; the
// bytes of that frame are kept and go in front of the next read, so every later buffer stays
// aligned. A plain value used on one thread.
class AudioFrameAligner
{
public:
    explicit AudioFrameAligner(int bytesPerFrame = 0);

    // The whole frames of the kept bytes followed by `bytes`; the remainder is kept. Everything
    // passes unchanged when the frame size is not positive.
    QByteArray take(QByteArrayView bytes);
    // A new stream (or a new frame size).
    void reset(int bytesPerFrame);
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    int m_bytesPerFrame;
    QByteArray m_pending;
};

} // namespace velliper

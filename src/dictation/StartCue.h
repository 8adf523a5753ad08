#pragma once

#include "dictation/CuePlayer.h"

#include <memory>
#include <mutex>

namespace velliper {

// The start cue of one recording, between the threads that play it (the hook's at the key, the
// main thread as the session starts) and the capture thread, which quiets the cues just before
// capture starts: the microphone would take them into the recording. It plays once, whoever asks
// first; once capture is about to start it is no longer played (a main thread held until then
// would play it into the recording).
//
// Thread-safe; nothing throws. captureStarts() may wait a moment for the sound server, with no
// lock of this type held.
class StartCue
{
public:
    explicit StartCue(std::shared_ptr<CuePlayer> cues);

    // Plays the cue, unless it played already or capture has started.
    void play();
    // Lets the cue end and stops any other (CuePlayer::quietForCapture()), for good; on the capture
    // thread, before capture starts.
    void captureStarts();

private:
    std::shared_ptr<CuePlayer> m_cues;
    std::mutex m_lock;
    bool m_played = false;
    bool m_captureStarted = false;
};

} // namespace velliper

#pragma once

#include "dictation/CuePlayer.h"

#include <memory>
#include <mutex>

namespace velliper {

// The start cue of one recording, between the threads that play it (the hook's at the key, the
// main thread as the session starts) and the capture thread, which stops it just before capture
// starts: the microphone would take it into the recording. It plays once, whoever asks first;
// once capture has started it is no longer played (a main thread held until then would play it
// into the recording).
//
// Thread-safe; nothing throws.
class StartCue
{
public:
    explicit StartCue(std::shared_ptr<CuePlayer> cues);

    // Plays the cue, unless it played already or capture has started.
    void play();
    // Stops the cue for good; on the capture thread, before capture starts.
    void captureStarts();

private:
    std::shared_ptr<CuePlayer> m_cues;
    std::mutex m_lock;
    bool m_played = false;
    bool m_captureStarted = false;
};

} // namespace velliper

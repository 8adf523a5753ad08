#pragma once

#include <QObject>

#include <memory>

namespace velliper {

// The session's short sounds: start, stop and cancel cues, and the alert that marks the countdown
// and stands in for a cue that is missing or fails to play.
//
// Any thread (the hook's thread plays the start cue at the key, the capture thread quiets the cues
// just before capture starts), and no call waits for the main thread: the desktop's bell is rung
// there later. Nothing throws; a sound that cannot play is replaced by the alert, and a missing
// alert (or a missing sound server) by the bell. play() never waits for the sound server: a cue it
// cannot start at once is dropped rather than played late. Lives as long as its last holder, on
// whichever thread that lets it go.
class CuePlayer
{
public:
    enum class Cue { Start, Stop, Cancel, Alert };

    static constexpr float kVolume = 0.28f;

    virtual ~CuePlayer() = default;
    // Stops and rewinds the cue, then plays it from the start.
    virtual void play(Cue cue) = 0;
    // Just before capture starts, on the capture thread: the microphone would record any cue still
    // sounding. The start cue, whose sound ends within its lead, is let end: this waits until the
    // sound server has played it out, a quarter of a second at most, then stops it. Every other
    // cue is stopped at once, as is one the server has not begun to play.
    virtual void quietForCapture() = 0;

    // The cue files in `resources/sounds/` beside the executable, played through the desktop's
    // sound server.
    static std::shared_ptr<CuePlayer> soundEffects();
};

} // namespace velliper

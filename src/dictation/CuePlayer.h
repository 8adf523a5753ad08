#pragma once

#include <QObject>

#include <memory>

class QSoundEffect;

namespace velliper {

// The session's short sounds: start, stop and cancel cues, and the alert that marks the countdown
// and stands in for a cue that is missing or fails to play.
//
// Main thread only. Nothing throws; a sound that cannot play is replaced by the alert, and a
// missing alert by the desktop's bell. The calls never wait for the sound server: the sounds
// play on a thread of their own, where a server that does not answer holds only them.
class CuePlayer
{
public:
    enum class Cue { Start, Stop, Cancel, Alert };

    static constexpr float kVolume = 0.28f;

    virtual ~CuePlayer() = default;
    // Stops and rewinds the cue, then plays it from the start.
    virtual void play(Cue cue) = 0;
    virtual void stop(Cue cue) = 0;

    // The cue files in `resources/sounds/` beside the executable, played with QSoundEffect.
    static std::shared_ptr<CuePlayer> soundEffects();
};

} // namespace velliper

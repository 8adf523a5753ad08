#include "dictation/StartCue.h"

#include <utility>

namespace velliper {

StartCue::StartCue(std::shared_ptr<CuePlayer> cues)
    : m_cues(std::move(cues))
{ }

void StartCue::play()
{
    std::lock_guard lock(m_lock);
    if (!m_captureStarted && !std::exchange(m_played, true))
        m_cues->play(CuePlayer::Cue::Start);
}

void StartCue::captureStarts()
{
    {
        std::lock_guard lock(m_lock);
        m_captureStarted = true;
    }
    // Outside the lock: a play() on the main thread does not wait for the server meanwhile.
    m_cues->quietForCapture();
}

} // namespace velliper

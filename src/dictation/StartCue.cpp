#include "dictation/StartCue.h"

namespace velliper {

StartCue::StartCue(std::shared_ptr<CuePlayer> cues)
    : m_cues(std::move(cues))
{ }

void StartCue::play()
{
    std::lock_guard lock(m_lock);
    if (!m_captureStarted)
        m_cues->play(CuePlayer::Cue::Start);
}

void StartCue::captureStarts()
{
    std::lock_guard lock(m_lock);
    m_captureStarted = true;
    m_cues->stop(CuePlayer::Cue::Start);
}

} // namespace velliper

/*
 * Maps a panel state to its log name and to the layout that draws it, through one table that both
 * public functions search.
 */
#include "dictation/panel/FloatingPanelState.h"

namespace velliper {

namespace {

struct StateEntry
{
    FloatingPanelState state;
    const char16_t* name;
    FloatingPanel::Layout layout;
};

// Rows are found by comparing the state, not by index, so their order is free except that the
// first one is the fallback.
constexpr StateEntry kStates[] = {
    {FloatingPanelState::Idle, u"idle", FloatingPanel::Layout::Capsule},
    {FloatingPanelState::Listening, u"listening", FloatingPanel::Layout::Capsule},
    {FloatingPanelState::Processing, u"processing", FloatingPanel::Layout::Capsule},
    {FloatingPanelState::Done, u"done", FloatingPanel::Layout::Capsule},
    {FloatingPanelState::HotwordToast, u"hotwordToast", FloatingPanel::Layout::Toast},
    {FloatingPanelState::CopyRecovery, u"copyRecovery", FloatingPanel::Layout::Recovery},
    {FloatingPanelState::VoiceRecovery, u"voiceRecovery", FloatingPanel::Layout::Recovery},
    {FloatingPanelState::FavoriteShortcutChoice, u"favoriteShortcutChoice",
     FloatingPanel::Layout::Choice},
};

const StateEntry& entryOf(FloatingPanelState state)
{
    for (const StateEntry& entry : kStates) {
        if (entry.state == state)
            return entry;
    }
    // A state added to the enum without a row here reads as "idle" in the capsule layout, with no
    // error to point at the gap.
    return kStates[0];
}

} // namespace

QString floatingPanelStateName(FloatingPanelState state)
{
    return QString::fromUtf16(entryOf(state).name);
}

FloatingPanel::Layout floatingPanelLayout(FloatingPanelState state)
{
    return entryOf(state).layout;
}

} // namespace velliper

#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// The faces of the floating panel. In QML: FloatingPanel.Listening and so on.
namespace FloatingPanel {
Q_NAMESPACE
QML_NAMED_ELEMENT(FloatingPanel)

enum class State {
    Idle,
    Listening,
    Processing,
    Done,
    HotwordToast,
    CopyRecovery,
    VoiceRecovery,
    FavoriteShortcutChoice,
};
Q_ENUM_NS(State)

// Which view draws a state.
enum class Layout {
    Capsule, // idle, listening, processing, done: the small capsule
    Toast,
    Recovery,
    Choice,
};
Q_ENUM_NS(Layout)

} // namespace FloatingPanel

using FloatingPanelState = FloatingPanel::State;

// The case name as logged: "idle", "listening", ... "favoriteShortcutChoice".
QString floatingPanelStateName(FloatingPanelState state);
FloatingPanel::Layout floatingPanelLayout(FloatingPanelState state);

} // namespace velliper

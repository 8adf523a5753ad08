import QtQuick
import QtQuick.Templates as T
import Tavro

// The control surface: the colours of `role` behind the content, a 1-point outline, and the whole
// control at reduced opacity while it (or a container around it) is disabled. Text inside takes
// `foregroundColor` (Controls labels get it through the palette). The buttons draw on it; `shape`
// answers for the rounded surface alone, so that it can be a control's hit area.
T.Pane {
    id: control

    property int role: TavroControlRole.Primary
    property real cornerRadius: 10
    readonly property alias shape: shape
    horizontalPadding: 12
    verticalPadding: 8

    readonly property color foregroundColor: TavroTheme.controlForegroundColor(role, TavroTheme.dark)
    readonly property color backgroundColor: TavroTheme.controlBackgroundColor(role, enabled, TavroTheme.dark)
    readonly property color strokeColor: TavroTheme.controlStrokeColor(role, TavroTheme.dark)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    opacity: enabled ? 1 : TavroTheme.disabledOpacity
    palette.windowText: foregroundColor
    palette.buttonText: foregroundColor
    palette.text: foregroundColor

    background: Item {
        TavroShape {
            id: shape
            anchors.fill: parent
            anchors.margins: -bleed
            radius: control.cornerRadius
            fillColor: control.backgroundColor
            strokeColor: control.strokeColor
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import Tavro

// A square button of `size` points on the control surface of `role`, showing the symbol
// `systemName` at `iconSize` points in its centre. `text` is not drawn; it names the button for
// assistive technology.
T.Button {
    id: control

    property string systemName
    property int role: TavroControlRole.Secondary
    property real size: 34
    property real iconSize: 13
    property real cornerRadius: 10

    readonly property color foregroundColor: TavroTheme.controlForegroundColor(role, TavroTheme.dark)
    readonly property color backgroundColor: TavroTheme.controlBackgroundColor(role, enabled, TavroTheme.dark)
    readonly property color strokeColor: TavroTheme.controlStrokeColor(role, TavroTheme.dark)

    padding: 0
    implicitWidth: size
    implicitHeight: size
    opacity: !enabled ? TavroTheme.disabledOpacity : (down ? 0.72 : 1)
    containmentMask: surface
    Accessible.name: text.length > 0 ? text : systemName

    contentItem: Item {
        TavroSymbol {
            objectName: "symbol"
            anchors.centerIn: parent
            name: control.systemName
            pointSize: control.iconSize
            color: control.foregroundColor
        }
    }

    // The surface is a child below the label rather than the background, so that the hit mask
    // can name it.
    TavroShape {
        id: surface
        z: -1
        anchors.fill: parent
        anchors.margins: -bleed
        radius: control.cornerRadius
        fillColor: control.backgroundColor
        strokeColor: control.strokeColor
    }
}

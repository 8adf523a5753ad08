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

    readonly property alias foregroundColor: surface.foregroundColor
    readonly property alias backgroundColor: surface.backgroundColor
    readonly property alias strokeColor: surface.strokeColor

    padding: 0
    implicitWidth: size
    implicitHeight: size
    opacity: !enabled ? TavroTheme.disabledOpacity : (down ? 0.72 : 1)
    containmentMask: surface.shape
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
    // can name its shape. The button dims as a whole while disabled: the surface not once more.
    TavroControlSurface {
        id: surface
        z: -1
        anchors.fill: parent
        padding: 0
        role: control.role
        cornerRadius: control.cornerRadius
        opacity: 1
        Accessible.ignored: true
    }
}

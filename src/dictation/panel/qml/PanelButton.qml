import QtQuick
import QtQuick.Templates as T
import Tavro

// A plain button of the floating panel: its label (text of `textSize` points) on a rounded
// rectangle of `fillColor` with an optional outline; the whole rectangle takes the click. It
// dims while pressed and draws at reduced opacity while disabled.
T.Button {
    id: control

    property real textSize: 14
    property real textOpacity: 1
    property bool underline: false
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property real cornerRadius: 8

    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    focusPolicy: Qt.NoFocus
    opacity: !enabled ? TavroTheme.disabledOpacity : (down ? 0.72 : 1)

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font.family: AppBrandFont.font(control.textSize).family
        font.pixelSize: AppBrandFont.font(control.textSize).pixelSize
        font.underline: control.underline
        color: TavroTheme.floatingCapsuleText
        opacity: control.textOpacity
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Item {
        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            visible: control.fillColor.a > 0 || control.strokeColor.a > 0
            radius: control.cornerRadius
            fillColor: control.fillColor
            strokeColor: control.strokeColor
            strokeWidth: control.strokeColor.a > 0 ? 1 : 0
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import Tavro

// A small settings button of a fixed size: its text or symbol on a rounded rectangle (radius 8)
// with the subtle fill and a 1-point stroke.
T.Button {
    id: control

    property string systemName
    property real symbolSize: 15
    property color foregroundColor: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.88)

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    opacity: !enabled ? TavroTheme.disabledOpacity : (down ? 0.72 : 1)
    containmentMask: surface
    Accessible.name: text.length > 0 ? text : systemName

    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: control.systemName.length === 0
            text: control.text
            textFormat: Text.PlainText
            font: AppBrandFont.font(12)
            color: control.foregroundColor
        }
        TavroSymbol {
            anchors.centerIn: parent
            visible: control.systemName.length > 0
            name: control.systemName
            pointSize: control.symbolSize
            color: control.foregroundColor
        }
    }

    TavroShape {
        id: surface
        z: -1
        anchors.fill: parent
        anchors.margins: -bleed
        radius: 8
        fillColor: TavroTheme.withOpacity(TavroTheme.dark ? TavroTheme.lightSelectedFill
                                                          : TavroTheme.subtleFill, 0.75)
        strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
    }
}

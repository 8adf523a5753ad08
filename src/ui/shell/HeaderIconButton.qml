import QtQuick
import QtQuick.Templates as T
import Tavro

// The square symbol button among a page's header actions: the symbol `systemName` centred in
// 42 x 42 points, no fill or border; the rounded square (radius 12) is the hit area.
T.Button {
    id: control

    property string systemName

    implicitWidth: 42
    implicitHeight: 42
    padding: 0
    opacity: !enabled ? TavroTheme.disabledOpacity : (down ? 0.72 : 1)
    containmentMask: hitShape
    Accessible.name: text.length > 0 ? text : systemName

    contentItem: Item {
        TavroSymbol {
            anchors.centerIn: parent
            name: control.systemName
            pointSize: 15
            color: TavroTheme.coolSupport
        }
    }

    TavroShape {
        id: hitShape
        anchors.fill: parent
        radius: 12
        fillColor: "transparent"
        strokeColor: "transparent"
    }
}

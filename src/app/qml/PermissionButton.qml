import QtQuick
import QtQuick.Templates as T
import Tavro

// The grant and settings buttons of a permission row: 82 x 42 (wider for a longer label), radius
// 14, a stroke outline.
T.Button {
    id: control

    property color fill

    implicitWidth: Math.max(82, implicitContentWidth + 28)
    implicitHeight: 42
    hoverEnabled: true

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: AppBrandFont.font(16)
        color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: TavroShape {
        radius: 14
        fillColor: control.fill
        strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
        opacity: control.pressed ? 0.8 : 1
    }
}

import QtQuick
import QtQuick.Templates as T
import Tavro

// A text button of the workbench popups: the label at least `minTextWidth` wide, padded 14 left
// and right, on a rounded fill with a hairline outline.
T.Button {
    id: button

    property real minTextWidth: 0
    property real textHeight: 40
    property real radius: 10
    property color fillColor: TavroTheme.lightPanel
    property color outlineColor: TavroTheme.lightStroke
    property color textColor: TavroTheme.coolSupport
    property int pixelSize: 17

    leftPadding: 14
    rightPadding: 14
    implicitWidth: Math.max(minTextWidth, labelText.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(textHeight, labelText.implicitHeight)

    background: TavroShape {
        radius: button.radius
        fillColor: button.fillColor
        strokeColor: button.outlineColor
    }
    contentItem: Text {
        id: labelText
        text: button.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: AppBrandFont.font(button.pixelSize)
        color: button.textColor
    }
}

import QtQuick
import QtQuick.Templates as T
import Tavro

// One page button of the sidebar: the title at the leading edge on a rounded rectangle that is
// filled only while its page is shown; the rounded rectangle is the hit area.
T.Button {
    id: control

    property bool selected: false

    implicitWidth: 240
    implicitHeight: label.implicitHeight + 17 * 2
    leftPadding: 20
    rightPadding: 20
    topPadding: 17
    bottomPadding: 17
    containmentMask: background
    Accessible.name: text

    background: TavroShape {
        radius: 16
        fillColor: control.selected ? TavroTheme.lightSelectedFill : TavroTheme.transparent
        strokeColor: "transparent"
    }

    contentItem: Text {
        id: label
        text: control.text
        textFormat: Text.PlainText
        font: AppBrandFont.font(20)
        color: TavroTheme.coolSupport
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
    }
}

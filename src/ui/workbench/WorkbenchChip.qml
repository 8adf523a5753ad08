import QtQuick
import QtQuick.Templates as T
import Tavro

// One choice of an option group: its text on one line, shrinking to 78 % before it is cut, on a
// rounded chip that is filled and outlined more strongly while selected.
T.Button {
    id: chip

    property bool selected
    property bool pencil

    leftPadding: 20
    rightPadding: 20
    topPadding: 16
    bottomPadding: 16
    implicitWidth: 120
    implicitHeight: topPadding + bottomPadding + labelText.implicitHeight
    // One choice among its group's: read as a radio button that is checked while selected. The
    // button's own state carries it: when an assistive technology connects, the button sets its
    // accessible state from that, over any binding of Accessible.checked. Not checkable, so a
    // click leaves it to the selection.
    checked: chip.selected
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true

    background: TavroShape {
        radius: 14
        fillColor: chip.selected ? TavroTheme.subtleFill : TavroTheme.lightPanel
        strokeColor: chip.selected ? TavroTheme.lightStroke : TavroTheme.lightHairline
    }
    contentItem: Item {
        implicitHeight: labelText.implicitHeight
        Row {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 8
            Text {
                id: labelText
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth,
                                parent.parent.width - (pencilSymbol.visible ? pencilSymbol.width + 8 : 0))
                text: chip.text
                textFormat: Text.PlainText
                font: AppBrandFont.font(16)
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                elide: Text.ElideRight
                maximumLineCount: 1
                color: TavroTheme.coolSupport
            }
            TavroSymbol {
                id: pencilSymbol
                objectName: "pencil"
                anchors.verticalCenter: parent.verticalCenter
                visible: chip.pencil
                name: "pencil"
                pointSize: 12
                color: TavroTheme.coolSupport
            }
        }
    }
}

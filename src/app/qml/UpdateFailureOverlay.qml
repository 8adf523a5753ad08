import QtQuick
import QtQuick.Templates as T
import Tavro

// The update failure overlay: a scrim over the window and a card with the message and "知道了".
Item {
    id: root

    property string message
    signal closeRequested()

    implicitWidth: 1180
    implicitHeight: 792

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.dark ? TavroTheme.darkScrim : TavroTheme.lightScrim
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }

    Item {
        anchors.centerIn: parent
        width: 360
        height: column.implicitHeight + 52

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 20
            fillColor: TavroTheme.dark ? TavroTheme.darkModalPanel : TavroTheme.lightModalPanel
            strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
            shadowColor: TavroTheme.dark ? TavroTheme.darkCardShadow : TavroTheme.lightCardShadow
            shadowRadius: 16
            shadowOffsetY: 8
        }

        Column {
            id: column
            x: 26
            y: 26
            width: parent.width - 52
            spacing: 16

            TavroLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "更新失败"
                textFormat: Text.PlainText
                font: AppBrandFont.font(24)
                color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
            }
            TavroLabel {
                objectName: "failureMessage"
                width: parent.width
                text: root.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: AppBrandFont.font(14)
                color: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                       : TavroTheme.lightSecondaryText
            }
            T.Button {
                id: closeButton
                objectName: "closeButton"
                anchors.horizontalCenter: parent.horizontalCenter
                implicitWidth: label.implicitWidth + 40
                implicitHeight: 34
                contentItem: Text {
                    id: label
                    text: "知道了"
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(14)
                    color: TavroTheme.coolSupport
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: TavroShape {
                    radius: 10
                    fillColor: TavroTheme.subtleFill
                    strokeColor: "transparent"
                }
                onClicked: root.closeRequested()
            }
        }
    }
}

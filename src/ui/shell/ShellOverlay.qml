import QtQuick
import QtQuick.Layouts
import Tavro

// A window overlay: a dimmed backdrop that takes every click, and a centred card with a title,
// a message, an optional status line and a row of buttons.
Item {
    id: overlay

    property string title
    property string message
    property string status
    default property alias buttons: buttonRow.data

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.dark ? TavroTheme.darkScrim : TavroTheme.lightScrim
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    TavroShape {
        anchors.fill: card
        anchors.margins: -bleed
        radius: 22
        fillColor: TavroTheme.dark ? TavroTheme.darkModalPanel : TavroTheme.lightModalPanel
        strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
        shadowColor: TavroTheme.dark ? TavroTheme.darkModalShadow : TavroTheme.lightModalShadow
        shadowRadius: 18
        shadowOffsetY: 6
    }
    ColumnLayout {
        id: card
        anchors.centerIn: parent
        width: 420
        spacing: 14

        TavroLabel {
            Layout.topMargin: 28
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            text: overlay.title
            textFormat: Text.PlainText
            font: AppBrandFont.font(22)
            color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.coolSupport
        }
        TavroLabel {
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            visible: text.length > 0
            text: overlay.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppBrandFont.font(14)
            color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
        }
        TavroLabel {
            objectName: "overlayStatus"
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.fillWidth: true
            visible: text.length > 0
            text: overlay.status
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppBrandFont.font(13)
            color: TavroTheme.danger
        }
        Row {
            id: buttonRow
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: 28
            Layout.bottomMargin: 28
            Layout.topMargin: 6
            spacing: 10
        }
    }
}

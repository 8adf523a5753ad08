import QtQuick
import Tavro
import Velliper.Panel

// The listening capsule's row: the mode title, then the microphone (with the countdown under it
// while one runs) and the level wave, drawn 5 points right of their place.
Row {
    id: row

    property FloatingPanelViewModel viewModel

    spacing: 7

    Text {
        objectName: "modeTitle"
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        text: row.viewModel ? row.viewModel.modeTitle : ""
        textFormat: Text.PlainText
        font: AppBrandFont.font(14)
        color: TavroTheme.floatingCapsuleText
        horizontalAlignment: Text.AlignHCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 14 * 0.82
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        transform: Translate { x: 5 }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            spacing: 1

            TavroSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "mic.fill"
                pointSize: 16
                color: TavroTheme.floatingCapsuleIcon
            }
            Text {
                objectName: "countdown"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: text.length > 0
                text: row.viewModel ? row.viewModel.countdownWarningText : ""
                textFormat: Text.PlainText
                font: AppBrandFont.font(10)
                color: TavroTheme.floatingCapsuleWarningText
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        CapsuleWaveBars {
            objectName: "wave"
            anchors.verticalCenter: parent.verticalCenter
            width: 50
            height: 16
            level: row.viewModel ? row.viewModel.inputLevel : 0
            barCount: 10
            running: row.visible
        }
    }
}

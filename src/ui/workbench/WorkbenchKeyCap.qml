import QtQuick
import Tavro

// One key cap: its label on a muted rounded key.
Item {
    id: cap

    property string label

    implicitWidth: labelText.implicitWidth + 24
    implicitHeight: labelText.implicitHeight + 14

    TavroShape {
        anchors.fill: parent
        radius: 7
        fillColor: TavroTheme.mutedFill
        strokeColor: TavroTheme.lightHairline
    }
    TavroLabel {
        id: labelText
        anchors.centerIn: parent
        text: cap.label
        textFormat: Text.PlainText
        font: AppBrandFont.font(14)
        color: TavroTheme.coolSupport
    }
}

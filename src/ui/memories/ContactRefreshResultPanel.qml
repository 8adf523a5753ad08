import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The outcome of a contacts refresh: a title, a line of explanation and "好", which alone closes
// it. No scrim: the page stays visible around it.
MemoryFloatingPanel {
    id: panel

    property string title
    property string message

    signal dismissed()

    maximumWidth: 340

    ColumnLayout {
        width: parent.width
        spacing: 16
        TavroLabel {
            objectName: "alertTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: panel.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.font(24)
            color: TavroTheme.coolSupport
        }
        TavroLabel {
            objectName: "alertMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: panel.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.font(16)
            color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
        }
        MemoryPanelButton {
            objectName: "alertOkButton"
            text: "好"
            isPrimary: true
            onClicked: panel.dismissed()
        }
    }
}

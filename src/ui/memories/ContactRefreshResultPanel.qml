import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The outcome of a contacts refresh: a title, a line of explanation and "好", which closes it as
// Escape does (dismissed()). No scrim: the page stays visible around it. Modal over the whole
// window, as the other sheets are: it holds the keyboard, also over an editor opened while the
// refresh ran.
TavroModal {
    id: overlay

    property string title
    property string message

    Accessible.name: title

    MemoryFloatingPanel {
        objectName: "contactRefreshPanel"
        anchors.centerIn: parent
        width: Math.min(340, overlay.width - 48)
        maximumWidth: 340

        ColumnLayout {
            width: parent.width
            spacing: 16
            TavroLabel {
                objectName: "alertTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: overlay.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.font(24)
                color: TavroTheme.coolSupport
            }
            TavroLabel {
                objectName: "alertMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: overlay.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.font(16)
                color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
            }
            MemoryPanelButton {
                objectName: "alertOkButton"
                text: "好"
                isPrimary: true
                onClicked: overlay.dismissed()
            }
        }
    }
}

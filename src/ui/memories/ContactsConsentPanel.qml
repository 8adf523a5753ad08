import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The question asked before the memories first read the address book. Contacts are read only
// after "允许"; closing the question (Escape, dismissed()) answers nothing. Modal: it holds the
// keyboard over whatever is open beneath it.
TavroModal {
    id: consent

    signal answered(bool granted)

    Accessible.name: title.text

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.withOpacity(TavroTheme.lightScrim, 0.78)
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    MemoryFloatingPanel {
        anchors.centerIn: parent
        maximumWidth: 360

        ColumnLayout {
            width: parent.width
            spacing: 16
            TavroLabel {
                id: title
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "允许读取通讯录？"
                font: BrandFont.font(24)
                color: TavroTheme.coolSupport
            }
            TavroLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "记忆会读取通讯录中的姓名、电话和邮箱，在你说出联系人时填入对应信息。随时可以在这里关闭。"
                wrapMode: Text.Wrap
                font: BrandFont.font(16)
                color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                MemoryPanelButton {
                    objectName: "refuseContactsButton"
                    text: "不允许"
                    onClicked: consent.answered(false)
                }
                MemoryPanelButton {
                    objectName: "allowContactsButton"
                    text: "允许"
                    isPrimary: true
                    onClicked: consent.answered(true)
                }
            }
        }
    }
}

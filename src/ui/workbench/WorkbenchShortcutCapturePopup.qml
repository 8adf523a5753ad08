import QtQuick
import Tavro
import Velliper.Ui

// "设置第二快捷键": while it shows, the capture takes every key of the application and the
// display field shows what is held or captured. Its buttons or a click beside it close it (it
// holds nothing typed to lose).
Item {
    id: popup

    required property ShortcutCapture capture

    anchors.fill: parent

    WorkbenchScrim {
        objectName: "captureScrim"
        onClicked: popup.capture.close()
    }

    Item {
        anchors.centerIn: parent
        width: 480
        height: column.implicitHeight + 32

        TavroShape {
            anchors.fill: parent
            radius: 18
            fillColor: TavroTheme.lightPanel
            strokeColor: TavroTheme.lightStroke
        }
        MouseArea {
            anchors.fill: parent // clicks on the card do not reach the scrim
        }
        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 14

            TavroLabel {
                text: "设置第二快捷键"
                font: AppBrandFont.font(17)
                color: TavroTheme.coolSupport
            }
            TavroLabel {
                text: popup.capture.hintText
                font: AppBrandFont.font(14)
                color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.68)
            }
            Item {
                width: parent.width
                height: 46
                TavroShape {
                    anchors.fill: parent
                    radius: 12
                    fillColor: TavroTheme.lightNestedFill
                }
                TavroLabel {
                    objectName: "captureDisplay"
                    anchors.fill: parent
                    leftPadding: 14
                    rightPadding: 14
                    verticalAlignment: Text.AlignVCenter
                    text: popup.capture.displayText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: AppBrandFont.font(16)
                    color: TavroTheme.coolSupport
                }
            }
            TavroLabel {
                objectName: "captureError"
                width: parent.width
                visible: text.length > 0
                text: popup.capture.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: AppBrandFont.font(13)
                color: TavroTheme.adaptive(0xFF3B30, 0xFF453A, 0.85, 0.85, TavroTheme.dark)
            }
            Row {
                width: parent.width
                spacing: 10
                WorkbenchPopupButton {
                    id: reEnter
                    objectName: "captureReEnter"
                    text: "重新录入"
                    minTextWidth: 108
                    onClicked: popup.capture.reEnter()
                }
                Item {
                    width: parent.width - reEnter.width - cancel.width - save.width - 30
                    height: 1
                }
                WorkbenchPopupButton {
                    id: cancel
                    objectName: "captureCancel"
                    text: "取消"
                    minTextWidth: 88
                    onClicked: popup.capture.close()
                }
                WorkbenchPopupButton {
                    id: save
                    objectName: "captureSave"
                    text: "保存"
                    minTextWidth: 88
                    enabled: popup.capture.canSave
                    opacity: enabled ? 1 : 0.5
                    fillColor: TavroTheme.lightPressed
                    textColor: popup.capture.canSave
                               ? TavroTheme.coolSupport
                               : TavroTheme.withOpacity(TavroTheme.coolSupport, 0.34)
                    onClicked: popup.capture.save()
                }
            }
        }
    }
}

import QtQuick
import Tavro
import Velliper.Ui

// The word editor over the main window: "添加单词" or "编辑单词", one field, "取消" and "保存".
// A click on the dimmed window closes it without saving; Return does not save.
Item {
    id: popup

    required property DictionaryPageModel viewModel

    anchors.fill: parent

    WorkbenchScrim {
        objectName: "wordEditorScrim"
        onDismissed: popup.viewModel.closeEditor()
    }

    Item {
        id: card
        anchors.centerIn: parent
        width: Math.min(340, popup.width - 48)
        height: column.implicitHeight + 32

        TavroShape {
            anchors.fill: parent
            radius: 18
            fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
            strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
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

            Text {
                objectName: "wordEditorTitle"
                text: popup.viewModel.editorTitle
                textFormat: Text.PlainText
                font: MacBrandFont.font(17)
                color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
            }
            TavroTextField {
                id: field
                objectName: "wordField"
                width: parent.width
                placeholder: "单词"
                Component.onCompleted: {
                    text = popup.viewModel.hotwordText
                    editor.forceActiveFocus()
                }
                onTextChanged: {
                    if (text !== popup.viewModel.hotwordText)
                        popup.viewModel.hotwordText = text
                }
                Connections {
                    target: popup.viewModel
                    function onHotwordTextChanged() {
                        if (field.text !== popup.viewModel.hotwordText)
                            field.text = popup.viewModel.hotwordText
                    }
                }
            }
            Row {
                width: parent.width
                spacing: 10
                WorkbenchPopupButton {
                    objectName: "wordCancel"
                    width: (parent.width - 10) / 2
                    text: "取消"
                    pixelSize: 16
                    radius: 12
                    textHeight: 0
                    topPadding: 10
                    bottomPadding: 10
                    implicitHeight: contentItem.implicitHeight + 20
                    onClicked: popup.viewModel.closeEditor()
                }
                WorkbenchPopupButton {
                    readonly property bool ready: popup.viewModel.canSave
                    objectName: "wordSave"
                    width: (parent.width - 10) / 2
                    text: "保存"
                    pixelSize: 16
                    radius: 12
                    textHeight: 0
                    topPadding: 10
                    bottomPadding: 10
                    implicitHeight: contentItem.implicitHeight + 20
                    enabled: ready
                    fillColor: ready ? TavroTheme.lightPressed : TavroTheme.macMutedFill
                    outlineColor: ready ? TavroTheme.lightStroke
                                        : TavroTheme.withOpacity(TavroTheme.lightHairline, 0.58)
                    textColor: ready ? TavroTheme.coolSupport
                                     : TavroTheme.withOpacity(TavroTheme.coolSupport, 0.34)
                    onClicked: popup.viewModel.saveHotword()
                }
            }
        }
    }
}

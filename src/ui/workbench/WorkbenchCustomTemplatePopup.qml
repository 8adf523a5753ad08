import QtQuick
import Tavro
import Velliper.Ui

// "添加写作目标": the editor of the custom writing template, over the page. The draft is the view
// model's (cut to 8 characters as it is typed); Return does not save.
Item {
    id: popup

    required property VoiceInputCapabilityViewModel viewModel

    anchors.fill: parent

    WorkbenchScrim {
        objectName: "templateScrim"
        onDismissed: popup.viewModel.closeCustomTemplatePopup()
    }

    Item {
        id: card
        anchors.centerIn: parent
        width: 360
        height: column.implicitHeight + 32

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 18
            fillColor: TavroTheme.lightPanel
            strokeColor: TavroTheme.lightStroke
            shadowColor: TavroTheme.lightModalShadow
            shadowRadius: 18
            shadowOffsetY: 8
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
                text: "添加写作目标"
                font: MacBrandFont.font(17)
                color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
            }
            TavroTextField {
                id: field
                objectName: "templateField"
                width: parent.width
                placeholder: "（不超过8个字）"
                Component.onCompleted: {
                    text = popup.viewModel.customTemplateDraft
                    editor.forceActiveFocus()
                }
                onTextChanged: {
                    if (text !== popup.viewModel.customTemplateDraft)
                        popup.viewModel.customTemplateDraft = text
                }
                Connections {
                    target: popup.viewModel
                    function onCustomTemplateDraftChanged() {
                        if (field.text !== popup.viewModel.customTemplateDraft)
                            field.text = popup.viewModel.customTemplateDraft
                    }
                }
            }
            Row {
                width: parent.width
                spacing: 10
                WorkbenchPopupButton {
                    objectName: "templateCancel"
                    width: (parent.width - 10) / 2
                    text: "取消"
                    pixelSize: 16
                    radius: 12
                    textHeight: 0
                    topPadding: 10
                    bottomPadding: 10
                    implicitHeight: contentItem.implicitHeight + 20
                    onClicked: popup.viewModel.closeCustomTemplatePopup()
                }
                WorkbenchPopupButton {
                    readonly property bool ready: popup.viewModel.canSaveCustomTemplate
                    objectName: "templateSave"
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
                    onClicked: popup.viewModel.saveCustomTemplateDraft()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The phone-style memory editor: a floating panel at most 360 points wide with the title
// centred, the labels above the fields, the enabled switch in a row of its own and two buttons
// sharing the width. The modifier field takes the keyboard focus when the panel appears.
MemoryFloatingPanel {
    id: view

    required property FavoriteShortcutEditor editor
    readonly property color labelColor: TavroTheme.coolSupport
    readonly property color placeholderColor: TavroTheme.dark
        ? TavroTheme.withOpacity(TavroTheme.darkSecondaryText, 0.36)
        : TavroTheme.withOpacity(TavroTheme.lightSecondaryText, 0.3)

    Component.onCompleted: modifierField.editor.forceActiveFocus()

    // One layout for the whole panel: nested layouts in Qt 6.4 miss a row that appears later.
    ColumnLayout {
        width: parent.width
        spacing: 12

        TavroLabel {
            objectName: "editorTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: (view.editor ? view.editor.title : "")
            textFormat: Text.PlainText
            font: BrandFont.font(24)
            color: view.labelColor
        }


        TavroLabel {
            Layout.topMargin: 4
            text: "记住"
            font: BrandFont.font(16)
            color: view.labelColor
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MemoryInlineField {
                id: modifierField
                objectName: "modifierField"
                Layout.fillWidth: true
                cornerRadius: 14
                verticalPadding: 11
                placeholder: "我家"
                accessibleName: "记住"
                placeholderTextColor: view.placeholderColor
                text: (view.editor ? view.editor.modifier : "")
                onTextChanged: if (view.editor) view.editor.modifier = text
            }
            TavroLabel {
                text: "的"
                font: BrandFont.font(16)
                color: TavroTheme.withOpacity(view.labelColor, 0.72)
            }
            MemoryInlineField {
                objectName: "subjectField"
                Layout.fillWidth: true
                cornerRadius: 14
                verticalPadding: 11
                placeholder: "地址"
                accessibleName: "的"
                placeholderTextColor: view.placeholderColor
                text: (view.editor ? view.editor.subject : "")
                onTextChanged: if (view.editor) view.editor.subject = text
            }
        }
        TavroLabel {
            text: "内容"
            font: BrandFont.font(16)
            color: view.labelColor
        }
        TavroTextEditor {
            id: contentEditor
            objectName: "contentField"
            Layout.fillWidth: true
            cornerRadius: 14
            minHeight: 122
            // Eight lines of the 16-point face, then it scrolls.
            maxHeight: 8 * 22 + 24
            placeholder: "上海市xx区xx街道"
            accessibleName: "内容"
            // A click anywhere on the field starts typing, not only on its text.
            TapHandler {
                parent: contentEditor.editor.parent.parent // its scroll area
                onTapped: contentEditor.editor.forceActiveFocus()
            }
            font: BrandFont.font(16)
            text: (view.editor ? view.editor.content : "")
            onTextChanged: if (view.editor) view.editor.content = text
        }
        TavroInputSurface {
            Layout.fillWidth: true
            cornerRadius: 14
            horizontalPadding: 14
            verticalPadding: 12
            Accessible.ignored: true // a frame only: the switch is read by its name
            RowLayout {
                anchors.fill: parent
                spacing: 12
                TavroLabel {
                    text: "启用"
                    font: BrandFont.font(16)
                    color: view.labelColor
                }
                Item {
                    Layout.fillWidth: true
                }
                SettingsSwitch {
                    objectName: "enabledSwitch"
                    text: "启用" // read by assistive technology; the label beside it is drawn
                    checked: (view.editor ? view.editor.enabled : false)
                    onToggled: if (view.editor) view.editor.enabled = checked
                }
            }
        }
        TavroLabel {
            objectName: "editorError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: (view.editor ? view.editor.validationError : "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.font(12)
            color: TavroTheme.dark ? TavroTheme.darkDestructiveText : TavroTheme.lightDestructiveText
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 12
            MemoryPanelButton {
                objectName: "cancelButton"
                text: "取消"
                onClicked: if (view.editor) view.editor.cancel()
            }
            MemoryPanelButton {
                objectName: "saveButton"
                text: "保存"
                isPrimary: true
                enabled: (view.editor ? view.editor.canSave : false)
                onClicked: if (view.editor) view.editor.save()
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The desktop memory editor, the content of the editor sheet: "记住 [我家] 的 [地址]", the content,
// the enabled switch, the page's message under the form, and cancel and save at the bottom.
ColumnLayout {
    id: view

    required property FavoriteShortcutEditor editor
    readonly property color labelColor: TavroTheme.coolSupport
    readonly property color placeholderColor: TavroTheme.dark
        ? TavroTheme.withOpacity(TavroTheme.darkSecondaryText, 0.36)
        : TavroTheme.withOpacity(TavroTheme.lightSecondaryText, 0.3)

    implicitWidth: Math.max(520, implicitContentWidth)
    implicitHeight: Math.max(420, implicitContentHeight)
    readonly property real implicitContentWidth: form.implicitWidth + 56
    readonly property real implicitContentHeight: titleText.implicitHeight + form.implicitHeight
                                                  + buttons.implicitHeight + 18 * 2 + 56
    spacing: 18

    TavroLabel {
        id: titleText
        objectName: "editorTitle"
        Layout.topMargin: 28
        Layout.leftMargin: 28
        Layout.rightMargin: 28
        text: (view.editor ? view.editor.title : "")
        textFormat: Text.PlainText
        font: BrandFont.font(28)
        color: view.labelColor
    }

    TavroPanelSurface {
        id: form
        Layout.leftMargin: 28
        Layout.rightMargin: 28
        Layout.fillWidth: true
        cornerRadius: 18
        strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
        padding: 16
        Accessible.ignored: true // a frame only: its fields are read with the sheet

        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                TavroLabel {
                    Layout.preferredWidth: 96
                    text: "记住"
                    font: BrandFont.font(16)
                    color: view.labelColor
                }
                MemoryInlineField {
                    objectName: "modifierField"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 120
                    cornerRadius: 10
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
                    Layout.minimumWidth: 120
                    cornerRadius: 10
                    placeholder: "地址"
                    accessibleName: "的"
                    placeholderTextColor: view.placeholderColor
                    text: (view.editor ? view.editor.subject : "")
                    onTextChanged: if (view.editor) view.editor.subject = text
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                TavroLabel {
                    Layout.preferredWidth: 96
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 9
                    text: "内容"
                    font: BrandFont.font(16)
                    color: view.labelColor
                }
                TavroTextEditor {
                    id: contentEditor
                    objectName: "contentField"
                    Layout.fillWidth: true
                    cornerRadius: 10
                    minHeight: 28 * 4
                    maxHeight: 28 * 8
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
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                TavroLabel {
                    Layout.preferredWidth: 96
                    text: "启用"
                    font: BrandFont.font(16)
                    color: view.labelColor
                }
                SettingsSwitch {
                    objectName: "enabledSwitch"
                    text: "启用" // read by assistive technology; the label beside it is drawn
                    checked: (view.editor ? view.editor.enabled : false)
                    onToggled: if (view.editor) view.editor.enabled = checked
                }
                Item {
                    Layout.fillWidth: true
                }
            }

            TavroLabel {
                objectName: "editorError"
                Layout.fillWidth: true
                Layout.leftMargin: 110
                visible: text.length > 0
                text: (view.editor ? view.editor.validationError : "")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.font(12)
                color: TavroTheme.dark ? TavroTheme.darkDestructiveText : TavroTheme.lightDestructiveText
            }
        }
    }

    Item {
        Layout.fillHeight: true
    }

    RowLayout {
        id: buttons
        Layout.leftMargin: 28
        Layout.rightMargin: 28
        Layout.bottomMargin: 28
        spacing: 12
        Item {
            Layout.fillWidth: true
        }
        TavroButton {
            objectName: "cancelButton"
            text: "取消"
            role: TavroControlRole.Secondary
            cornerRadius: 12
            horizontalPadding: 0
            verticalPadding: 10
            minWidth: 84
            font: BrandFont.font(16)
            onClicked: if (view.editor) view.editor.cancel()
        }
        TavroButton {
            objectName: "saveButton"
            text: "保存"
            role: TavroControlRole.Primary
            cornerRadius: 12
            horizontalPadding: 0
            verticalPadding: 10
            minWidth: 84
            font: BrandFont.font(16)
            enabled: (view.editor ? view.editor.canSave : false)
            onClicked: if (view.editor) view.editor.save()
        }
    }
}

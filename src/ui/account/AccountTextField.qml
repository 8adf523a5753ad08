import QtQuick
import Tavro

// A one-line field of the account forms on the input surface. `text` follows the bound value
// and `edited` hands on what the user typed; `secure` masks it. Return does nothing.
TavroInputSurface {
    id: control

    property string placeholder
    property string text
    property bool secure: false
    readonly property Item input: input

    signal edited(string text)

    font: AppBrandFont.font(14)

    Item {
        anchors.fill: parent
        implicitWidth: 160
        implicitHeight: input.implicitHeight

        TextInput {
            id: input
            objectName: "input"
            anchors.fill: parent
            clip: true
            text: control.text
            echoMode: control.secure ? TextInput.Password : TextInput.Normal
            font: control.font
            color: control.foregroundColor
            selectionColor: control.tintColor
            selectedTextColor: control.foregroundColor
            selectByMouse: true
            verticalAlignment: TextInput.AlignVCenter
            onTextEdited: control.edited(text)
        }
        Text {
            objectName: "placeholder"
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.length === 0 && input.preeditText.length === 0
            text: control.placeholder
            textFormat: Text.PlainText
            font: control.font
            color: control.placeholderColor
            elide: Text.ElideRight
        }
    }
}

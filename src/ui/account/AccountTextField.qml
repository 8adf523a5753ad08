import QtQuick
import Tavro

// A one-line field of the account forms on the input surface. `text` follows the bound value
// and `edited` hands on what the user typed; `secure` masks it. Return emits `accepted`, which
// the forms leave unanswered but for the sign-in overlay's password. Assistive
// technology reads the field itself, named by its placeholder, rather than the surface around it;
// a masked field has its placeholder as its description instead (Qt Quick gives a password field
// no name, lest the name tell the password).
TavroInputSurface {
    id: control

    property string placeholder
    property string text
    property bool secure: false
    readonly property Item input: input

    signal edited(string text)
    signal accepted()

    font: AppBrandFont.font(14)
    Accessible.ignored: true

    Item {
        anchors.fill: parent
        implicitWidth: 160
        implicitHeight: input.implicitHeight

        TextInput {
            id: input
            objectName: "input"
            anchors.fill: parent
            activeFocusOnTab: true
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
            onAccepted: control.accepted()
            Accessible.role: Accessible.EditableText
            Accessible.name: control.placeholder
            Accessible.description: control.secure ? control.placeholder : ""
            Accessible.editable: true
            Accessible.passwordEdit: control.secure
        }
        Text {
            objectName: "placeholder"
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.length === 0 && input.preeditText.length === 0
            text: control.placeholder
            Accessible.ignored: true // the field's name
            textFormat: Text.PlainText
            font: control.font
            color: control.placeholderColor
            elide: Text.ElideRight
        }
    }
}

import QtQuick
import Tavro

// A text field on the input surface. Along Qt.Horizontal it is one line that scrolls sideways;
// along Qt.Vertical the text wraps and the field grows downwards with it. Return emits
// `accepted`; in a vertical field Shift+Return or Alt+Return starts a new line.
TavroInputSurface {
    id: control

    property string placeholder
    property string text
    property int axis: Qt.Horizontal
    readonly property Item editor: axis === Qt.Vertical ? multiLine : singleLine

    signal accepted()

    font: MacBrandFont.font(14)

    contentItem: Item {
        implicitWidth: 160
        implicitHeight: control.axis === Qt.Vertical ? multiLine.implicitHeight : singleLine.implicitHeight

        TextInput {
            id: singleLine
            objectName: "singleLine"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: control.axis !== Qt.Vertical
            enabled: visible
            focus: visible
            clip: true
            text: control.text
            font: control.font
            color: control.foregroundColor
            selectionColor: control.tintColor
            selectedTextColor: control.foregroundColor
            cursorDelegate: caret
            onTextEdited: control.text = text
            onAccepted: control.accepted()
        }

        TextEdit {
            id: multiLine
            objectName: "multiLine"
            width: parent.width
            visible: control.axis === Qt.Vertical
            enabled: visible
            focus: visible
            wrapMode: TextEdit.Wrap
            text: control.text
            font: control.font
            color: control.foregroundColor
            selectionColor: control.tintColor
            selectedTextColor: control.foregroundColor
            cursorDelegate: caret
            onTextChanged: if (text !== control.text) control.text = text
            Keys.onReturnPressed: (event) => {
                if (event.modifiers & (Qt.ShiftModifier | Qt.AltModifier)) {
                    event.accepted = false
                    return
                }
                control.accepted()
            }
            Keys.onEnterPressed: (event) => control.accepted()
        }

        Text {
            objectName: "placeholder"
            anchors.left: parent.left
            anchors.right: parent.right
            y: control.axis === Qt.Vertical ? 0 : (parent.height - height) / 2
            visible: control.text.length === 0 && control.editor.preeditText.length === 0
            text: control.placeholder
            font: control.font
            color: control.placeholderColor
            elide: Text.ElideRight
        }
    }

    Component {
        id: caret
        Rectangle {
            width: 1.5
            color: control.tintColor
            visible: parent.activeFocus && parent.cursorVisible
        }
    }
}

import QtQuick
import Tavro

// A text field on the input surface. Along Qt.Horizontal it is one line that scrolls sideways;
// along Qt.Vertical the text wraps and the field grows downwards with it. Return emits
// `accepted`; in a vertical field Shift+Return or Alt+Return starts a new line. Tab reaches the
// field. `text` is the editor's own text, so a binding to it survives typing. Assistive technology reads the editor
// itself, named by the placeholder, rather than the surface around it.
TavroInputSurface {
    id: control

    property string placeholder
    property alias text: edit.text
    property int axis: Qt.Horizontal
    readonly property Item editor: edit

    signal accepted()

    font: AppBrandFont.font(14)
    Accessible.ignored: true

    Item {
        anchors.fill: parent
        implicitWidth: 160
        implicitHeight: edit.implicitHeight

        Flickable {
            id: viewport
            anchors.fill: parent
            clip: true
            interactive: false
            contentWidth: edit.width
            contentHeight: edit.height

            function keepCursorVisible(cursor: rect) {
                if (contentX > cursor.x)
                    contentX = cursor.x
                else if (contentX + width < cursor.x + cursor.width)
                    contentX = cursor.x + cursor.width - width
            }

            TextEdit {
                id: edit
                objectName: "edit"
                activeFocusOnTab: true
                width: control.axis === Qt.Vertical ? viewport.width : Math.max(viewport.width, implicitWidth)
                wrapMode: control.axis === Qt.Vertical ? TextEdit.Wrap : TextEdit.NoWrap
                focus: true
                font: control.font
                color: control.foregroundColor
                selectionColor: control.tintColor
                selectedTextColor: control.foregroundColor
                onCursorRectangleChanged: viewport.keepCursorVisible(cursorRectangle)
                // One line stays one line, also when several are pasted.
                onTextChanged: {
                    if (control.axis === Qt.Vertical)
                        return
                    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n")) {
                        remove(at, at + 1)
                        insert(at, " ")
                    }
                }
                Keys.onReturnPressed: (event) => {
                    if (control.axis === Qt.Vertical && (event.modifiers & (Qt.ShiftModifier | Qt.AltModifier))) {
                        event.accepted = false
                        return
                    }
                    control.accepted()
                }
                Keys.onEnterPressed: (event) => control.accepted()
                cursorDelegate: caret
                Accessible.role: Accessible.EditableText
                Accessible.name: control.placeholder
                Accessible.editable: true
                Accessible.multiLine: control.axis === Qt.Vertical
            }
        }

        Text {
            objectName: "placeholder"
            width: viewport.width
            visible: edit.length === 0 && edit.preeditText.length === 0
            text: control.placeholder
            Accessible.ignored: true // the editor's name
            font: control.font
            color: control.placeholderColor
            elide: Text.ElideRight
        }

        Component {
            id: caret
            Rectangle {
                width: 1.5
                color: control.tintColor
                visible: edit.activeFocus && edit.cursorVisible
            }
        }
    }
}

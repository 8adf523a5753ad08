import QtQuick
import Tavro

// A multi-line editor on the input surface. Its editing area is at least `minHeight` and at most
// `maxHeight` high (unbounded when `maxHeight` is not set) and scrolls inside the surface once the
// text is taller. While the text is empty (a single space counts as text) the placeholder shows.
// Tab reaches the editor; inside a TavroModal it leaves it again (elsewhere it types a tab).
// `text` is the editor's own text, so a binding to it survives typing. Assistive technology reads
// the editor itself rather than the surface around it, named by `accessibleName` (the label beside
// it) and described by the placeholder, an example; without a name, the placeholder names it.
TavroInputSurface {
    id: control

    property string placeholder
    property string accessibleName
    property alias text: textEdit.text
    property real minHeight: 80
    property real maxHeight: NaN
    readonly property Item editor: textEdit

    // The editor sits 10 points in from the sides and 8 from the top and bottom; its own text
    // inset of 4 puts the text where the placeholder is, 14 and 12 points in.
    readonly property real textInset: 4

    font: AppBrandFont.font(14)
    horizontalPadding: 0
    verticalPadding: 0
    Accessible.ignored: true

    Item {
        anchors.fill: parent
        implicitWidth: 240
        implicitHeight: {
            let height = textEdit.implicitHeight + 16
            height = Math.max(height, control.minHeight)
            if (!isNaN(control.maxHeight))
                height = Math.min(height, control.maxHeight)
            return height
        }

        Flickable {
            id: flickable
            objectName: "scroller"
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            clip: true
            contentWidth: width
            contentHeight: textEdit.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            function ensureVisible(rect: rect) {
                if (contentY >= rect.y)
                    contentY = rect.y
                else if (contentY + height <= rect.y + rect.height)
                    contentY = rect.y + rect.height - height
            }

            TextEdit {
                id: textEdit
                objectName: "textEdit"
                activeFocusOnTab: true
                width: flickable.width
                padding: control.textInset
                wrapMode: TextEdit.Wrap
                focus: true
                font: control.font
                color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
                selectionColor: control.tintColor
                selectedTextColor: control.foregroundColor
                onCursorRectangleChanged: flickable.ensureVisible(cursorRectangle)
                cursorDelegate: Rectangle {
                    width: 1.5
                    color: control.tintColor
                    visible: textEdit.activeFocus && textEdit.cursorVisible
                }
                Accessible.role: Accessible.EditableText
                Accessible.name: control.accessibleName.length > 0 ? control.accessibleName
                                                                   : control.placeholder
                Accessible.description: control.accessibleName.length > 0 ? control.placeholder
                                                                          : ""
                Accessible.editable: true
                Accessible.multiLine: true
            }
        }

        Text {
            objectName: "placeholder"
            x: 14
            y: 12
            width: parent.width - 28
            visible: textEdit.length === 0 && textEdit.preeditText.length === 0
            text: control.placeholder
            Accessible.ignored: true // the editor's name
            font: control.font
            wrapMode: Text.Wrap
            color: control.placeholderColor
        }
    }
}

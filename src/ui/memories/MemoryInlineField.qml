import QtQuick
import Tavro

// A one-line field of the memory editors on the input surface. The placeholder shows only while
// the field holds no character at all (a space counts) and takes no clicks. Assistive technology
// reads the field itself rather than the surface around it, named by `accessibleName` (the label
// beside it) and described by the placeholder, an example; without a name, the placeholder names
// it.
TavroInputSurface {
    id: field

    property string placeholder
    property string accessibleName
    property alias text: input.text
    property real fontSize: 16
    property color placeholderTextColor: placeholderColor
    readonly property Item editor: input

    horizontalPadding: 12
    verticalPadding: 10
    font: BrandFont.font(fontSize)
    Accessible.ignored: true

    // A click anywhere on the field starts typing, not only on its text.
    TapHandler {
        onTapped: input.forceActiveFocus()
    }

    Item {
        anchors.fill: parent
        implicitWidth: 96
        implicitHeight: input.implicitHeight

        Text {
            objectName: "placeholder"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            visible: input.length === 0 && input.preeditText.length === 0
            text: field.placeholder
            Accessible.ignored: true // the field's name
            textFormat: Text.PlainText
            font: field.font
            color: field.placeholderTextColor
            elide: Text.ElideRight
        }
        TextInput {
            id: input
            objectName: "input"
            activeFocusOnTab: true
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            clip: true
            focus: true
            font: field.font
            color: field.foregroundColor
            selectionColor: field.tintColor
            selectedTextColor: field.foregroundColor
            Accessible.role: Accessible.EditableText
            Accessible.name: field.accessibleName.length > 0 ? field.accessibleName
                                                             : field.placeholder
            Accessible.description: field.accessibleName.length > 0 ? field.placeholder : ""
            Accessible.editable: true
        }
    }
}

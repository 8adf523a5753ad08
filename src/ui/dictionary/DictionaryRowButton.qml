import QtQuick
import QtQuick.Templates as T
import Tavro

// The edit or delete button of a word: the symbol at 13 points in 36 x 36 on a rounded
// rectangle (radius 10) in the edit or destructive colours, which is also the hit area.
T.Button {
    id: button

    property string systemName
    property bool destructive: false

    implicitWidth: 36
    implicitHeight: 36
    padding: 0
    opacity: down ? 0.72 : 1
    containmentMask: surface
    Accessible.name: text

    TavroShape {
        id: surface
        anchors.fill: parent
        radius: 10
        fillColor: button.destructive
                   ? (TavroTheme.dark ? TavroTheme.darkDestructiveFill : TavroTheme.lightDestructiveFill)
                   : (TavroTheme.dark ? TavroTheme.darkEditFill : TavroTheme.lightEditFill)
        strokeColor: button.destructive
                     ? (TavroTheme.dark ? TavroTheme.darkDestructiveStroke : TavroTheme.lightDestructiveStroke)
                     : (TavroTheme.dark ? TavroTheme.darkEditStroke : TavroTheme.lightEditStroke)
    }
    contentItem: Item {
        TavroSymbol {
            anchors.centerIn: parent
            name: button.systemName
            pointSize: 13
            color: button.destructive
                   ? (TavroTheme.dark ? TavroTheme.darkDestructiveText : TavroTheme.lightDestructiveText)
                   : (TavroTheme.dark ? TavroTheme.darkEditText : TavroTheme.lightEditText)
        }
    }
}

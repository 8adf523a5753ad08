import QtQuick
import Tavro

// A modal sheet over the whole window: a dimmed backdrop that takes every click, and the content
// centred on the page surface. Escape asks to dismiss it (dismissed(), as the platform's own sheet
// gesture would).
TavroModal {
    id: sheet

    property real minimumWidth: 520
    property real minimumHeight: 0
    default property alias content: body.data

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.dark ? TavroTheme.darkScrim : TavroTheme.lightScrim
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    TavroShape {
        anchors.fill: body
        anchors.margins: -bleed
        radius: 14
        fillColor: TavroTheme.canvas
        strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
        shadowColor: TavroTheme.dark ? TavroTheme.darkModalShadow : TavroTheme.lightModalShadow
        shadowRadius: 18
        shadowOffsetY: 6
    }
    Item {
        id: body
        anchors.centerIn: parent
        width: Math.min(sheet.width - 40, Math.max(sheet.minimumWidth, childrenRect.width))
        height: Math.min(sheet.height - 40, Math.max(sheet.minimumHeight, childrenRect.height))
        clip: true
    }
}

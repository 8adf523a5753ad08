import QtQuick
import QtQuick.Layouts
import Tavro

// A settings card: its children stacked (spacing 12) and inset 24 points on the panel surface
// (corner radius 22, hairline) with the card shadow of the appearance. It spans the column.
Item {
    id: card

    property real spacing: 12
    default property alias content: column.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 48

    TavroShape {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: 22
        fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
        strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
        shadowColor: TavroTheme.dark ? TavroTheme.darkCardShadow : TavroTheme.lightCardShadow
        shadowRadius: 7
        shadowOffsetY: 2
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: card.spacing
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro

// A page card: its children stacked with `spacing`, inset 26 points, on a full-width panel with
// continuous corners of 22, a hairline and a soft shadow. It keeps the light-named tokens in
// both appearances (they resolve by the appearance themselves).
Item {
    id: card

    property real spacing: 0
    default property alias content: column.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 52
    implicitHeight: column.implicitHeight + 52

    TavroShape {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: 22
        fillColor: TavroTheme.lightPanel
        strokeColor: TavroTheme.lightHairline
        shadowColor: TavroTheme.lightCardShadow
        shadowRadius: 7
        shadowOffsetY: 2
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 26
        spacing: card.spacing
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro

// A page card: its children stacked with `spacing`, inset 26 points, on a full-width panel with
// continuous corners of 22, a hairline and a soft shadow. It keeps the light-named tokens in
// both appearances (they resolve by the appearance themselves).
//
// A card that can grow far taller than the page (a long list) names the page's `scroller`: its
// panel is then painted only for the part of the card in view and a margin past it, where its
// cut ends stay hidden by the page's clip, rather than as one picture as tall as the card.
Item {
    id: card

    property real spacing: 0
    property Flickable scroller: null
    default property alias content: column.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 52
    implicitHeight: column.implicitHeight + 52

    // The painted band of the card, in its own coordinates.
    property real bandTop: 0
    property real bandBottom: height
    readonly property real bandMargin: 120 // past the corners and the shadow
    // The band moves in whole steps and keeps its height: the panel is painted again (and its
    // shadow blurred again) once per step, not at every frame of a scroll.
    readonly property real bandStep: 240

    function followScroller() {
        if (!scroller) {
            bandTop = 0
            bandBottom = height
            return
        }
        const offset = card.mapToItem(scroller.contentItem, 0, 0).y
        const top = Math.floor((scroller.contentY - offset - bandMargin) / bandStep) * bandStep
        const bottom = top + Math.ceil((scroller.height + 2 * bandMargin) / bandStep + 1) * bandStep
        bandTop = top <= 0 ? 0 : Math.min(top, height)
        bandBottom = bottom >= height ? height : Math.max(bottom, bandTop)
    }

    Component.onCompleted: followScroller()
    onHeightChanged: followScroller()
    onYChanged: followScroller()
    onScrollerChanged: followScroller()
    Connections {
        target: card.scroller
        function onContentYChanged() { card.followScroller() }
        function onHeightChanged() { card.followScroller() }
    }

    TavroShape {
        objectName: "cardPanel"
        x: -bleed
        y: card.bandTop - bleed
        width: card.width + 2 * bleed
        height: card.bandBottom - card.bandTop + 2 * bleed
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

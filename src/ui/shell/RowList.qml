import QtQuick

// The rows of a page's card, built as they come into view rather than all at once: the list
// covers only the band of itself that the scroller shows (plus its cache) and draws each row
// where a list built whole would, so the page scrolls as one. Without a scroller every row
// counts as in view. A delegate sizes itself to `ListView.view.width`.
Item {
    id: rows

    property alias model: list.model
    property alias delegate: list.delegate
    readonly property alias count: list.count
    property alias listName: list.objectName
    // Rows that scroll out of view wait in a pool for the rows that scroll in, rather than being
    // destroyed and built again.
    property alias reuseItems: list.reuseItems
    // What a screen reader calls the list.
    property string accessibleName
    property Flickable scroller

    implicitHeight: list.contentHeight
    implicitWidth: 480

    // The band of the list in the scroller's view, in the list's own coordinates. Set rather
    // than bound: the band decides which rows exist, and they decide the list's height.
    property real viewTop: 0
    property real viewBottom: 0

    function follow() {
        if (!scroller) {
            viewTop = 0
            viewBottom = height
            return
        }
        const offset = rows.mapToItem(scroller.contentItem, 0, 0).y
        viewTop = Math.max(0, Math.min(height, scroller.contentY - offset))
        viewBottom = Math.max(viewTop, Math.min(height, scroller.contentY + scroller.height - offset))
    }

    Component.onCompleted: follow()
    onHeightChanged: follow()
    onYChanged: follow()
    onScrollerChanged: follow()
    Connections {
        target: rows.scroller
        function onContentYChanged() { rows.follow() }
        function onHeightChanged() { rows.follow() }
        function onContentHeightChanged() { rows.follow() }
    }

    ListView {
        id: list
        Accessible.role: Accessible.List
        Accessible.name: rows.accessibleName
        y: rows.viewTop
        width: rows.width
        height: rows.viewBottom - rows.viewTop
        interactive: false
        currentIndex: -1
        cacheBuffer: 400

        // The view follows its band; the list moves its content on its own when rows change.
        function pin() {
            const wanted = originY + rows.viewTop
            if (contentY !== wanted)
                contentY = wanted
        }
        onContentYChanged: pin()
        onOriginYChanged: pin()
        onCountChanged: pin()
        Connections {
            target: rows
            function onViewTopChanged() { list.pin() }
        }
    }
}

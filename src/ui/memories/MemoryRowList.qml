import QtQuick
import Tavro

// The listed memories, a divider between rows, built as they come into view rather than all at
// once: the list covers only the band of itself that the scroller shows (plus its cache) and
// draws each row where a list built whole would, so the page scrolls as one. Without a scroller
// every row counts as in view.
Item {
    id: rows

    property var model
    property string displayMode: "macPage"
    property Flickable scroller

    signal editRequested(string id)
    signal removeRequested(string id)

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
        objectName: "memoryRows"
        Accessible.role: Accessible.List
        Accessible.name: "记忆"
        y: rows.viewTop
        width: rows.width
        height: rows.viewBottom - rows.viewTop
        interactive: false
        currentIndex: -1
        cacheBuffer: 400
        model: rows.model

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

        delegate: Column {
            id: entry
            required property var modelData
            required property int index
            width: list.width
            MemoryRow {
                objectName: "memoryRow"
                width: parent.width
                displayMode: rows.displayMode
                title: entry.modelData.title
                content: entry.modelData.content
                memoryEnabled: entry.modelData.enabled
                onEditRequested: rows.editRequested(entry.modelData.id)
                onRemoveRequested: rows.removeRequested(entry.modelData.id)
            }
            Rectangle {
                objectName: "rowDivider"
                width: parent.width
                height: 1
                visible: entry.index < list.count - 1
                color: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
            }
        }
    }
}

import QtQuick
import Tavro
import Velliper.Ui

// The listed memories, a divider between rows, built as they come into view (RowList).
RowList {
    id: rows

    property string displayMode: "windowPage"

    signal editRequested(string id)
    signal removeRequested(string id)

    listName: "memoryRows"
    accessibleName: "记忆"
    delegate: Column {
        id: entry
        required property var modelData
        required property int index
        width: ListView.view.width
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
            visible: entry.index < rows.count - 1
            color: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
        }
    }
}

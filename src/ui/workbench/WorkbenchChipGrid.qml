import QtQuick
import Tavro

// A titled grid of chips in columns at least 120 wide, 12 apart: the chip equal to `selection`
// shows as chosen, `pencilOption` (if any) carries the pencil, and pressing a chip emits
// `chosen`.
Column {
    id: group

    property string title
    property var options: []
    property string selection
    property string pencilOption
    readonly property int columns: Math.max(1, Math.floor((width + 12) / (120 + 12)))
    readonly property real cellWidth: (width - (columns - 1) * 12) / columns

    signal chosen(string option)

    spacing: 8

    TavroLabel {
        text: group.title
        textFormat: Text.PlainText
        font: AppBrandFont.font(15)
        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.68)
    }
    Grid {
        columns: group.columns
        columnSpacing: 12
        rowSpacing: 12
        Repeater {
            model: group.options
            WorkbenchChip {
                required property string modelData
                objectName: "chip:" + modelData
                width: group.cellWidth
                text: modelData
                selected: group.selection === modelData
                pencil: group.pencilOption.length > 0 && group.pencilOption === modelData
                onClicked: group.chosen(modelData)
            }
        }
    }
}

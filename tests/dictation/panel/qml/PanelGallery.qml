import QtQuick
import Tavro
import Velliper.Panel

// Every face of the floating panel at its window size, on the page canvas, for review in both
// appearances.
Rectangle {
    id: gallery

    property var models: []
    property var sizes: []
    property var names: []

    color: TavroTheme.canvas
    width: 1240
    height: grid.implicitHeight + 40

    Grid {
        id: grid
        x: 20
        y: 20
        columns: 4
        columnSpacing: 24
        rowSpacing: 18

        Repeater {
            model: gallery.models.length
            Column {
                required property int index
                spacing: 6
                FloatingPanelView {
                    viewModel: gallery.models[index]
                    width: gallery.sizes[index].width
                    height: gallery.sizes[index].height
                }
                Text {
                    text: gallery.names[index]
                    font: AppBrandFont.font(12)
                    color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
                }
            }
        }
    }
}

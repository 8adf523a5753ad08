import QtQuick
import Tavro

// One tile of the overview: the symbol, the title and the figure, centred; the figure shrinks
// to 0.72 of its size before it would not fit. A screen reader reads it as one text, the title
// and the figure.
Column {
    id: tile

    property string icon
    property string title
    property string value

    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: tile.title + "：" + tile.value

    TavroSymbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: tile.icon
        pointSize: 18
        color: TavroTheme.brandDeep
    }
    Text {
        width: tile.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: tile.title
        textFormat: Text.PlainText
        font: AppBrandFont.font(17)
        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
    }
    Text {
        objectName: "tileValue"
        width: tile.width
        // A fixed line height: the fitted font size must not move the tile's other rows.
        height: 52
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: tile.value
        textFormat: Text.PlainText
        maximumLineCount: 1
        font: AppBrandFont.font(40)
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 29
        color: TavroTheme.coolSupport
    }
}

import QtQuick
import QtQuick.Templates as T
import Tavro

// The page surface: the canvas colour behind the whole page, and the accent for selections and
// focus inside it.
T.Pane {
    id: control

    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    palette.highlight: TavroTheme.primaryAccent
    palette.highlightedText: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText

    background: Rectangle {
        color: TavroTheme.canvas
    }
}

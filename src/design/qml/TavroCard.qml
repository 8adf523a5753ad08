import QtQuick
import QtQuick.Templates as T
import Tavro

// The card surface: content inset by `padding` on a 16-point panel with a hairline outline and a
// soft shadow two points down.
T.Pane {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    background: Item {
        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 16
            fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
            strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
            shadowColor: TavroTheme.dark ? TavroTheme.darkCardShadow : TavroTheme.lightCardShadow
            shadowRadius: 7
            shadowOffsetY: 2
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import Tavro

// The input surface: primary text on the key colour with the stroke outline, and the accent for
// the caret and the selection of the field inside.
T.Pane {
    id: control

    property real cornerRadius: 10
    horizontalPadding: 12
    verticalPadding: 8

    readonly property color foregroundColor: TavroTheme.dark ? TavroTheme.darkPrimaryText
                                                             : TavroTheme.lightPrimaryText
    readonly property color backgroundColor: TavroTheme.dark ? TavroTheme.darkKey : TavroTheme.lightKey
    readonly property color strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
    readonly property color tintColor: TavroTheme.primaryAccent
    // What prompts and placeholders are drawn in.
    readonly property color placeholderColor: TavroTheme.dark
        ? TavroTheme.withOpacity(TavroTheme.darkSecondaryText, 0.36)
        : TavroTheme.withOpacity(TavroTheme.lightSecondaryText, 0.3)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    palette.text: foregroundColor
    palette.windowText: foregroundColor
    palette.highlight: tintColor
    palette.highlightedText: foregroundColor

    background: Item {
        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: control.cornerRadius
            fillColor: control.backgroundColor
            strokeColor: control.strokeColor
        }
    }
}

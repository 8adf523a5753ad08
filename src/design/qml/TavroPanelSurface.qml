import QtQuick
import QtQuick.Templates as T
import Tavro

// The panel surface: a panel-coloured rounded rectangle with a 1-point outline, no insets and no
// shadow. The outline is `strokeColor` when one is given (in both appearances), otherwise the
// hairline of the appearance.
T.Pane {
    id: control

    property real cornerRadius: 12
    property var strokeColor: null
    readonly property color effectiveStrokeColor: strokeColor !== null && strokeColor !== undefined
        ? strokeColor
        : (TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline)

    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    background: Item {
        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: control.cornerRadius
            fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
            strokeColor: control.effectiveStrokeColor
        }
    }
}

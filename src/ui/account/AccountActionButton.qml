import QtQuick
import QtQuick.Templates as T
import Tavro

// An action button of the account forms. Its look follows `drawnEnabled` (whether the action is
// valid) alone, so a button that is only disabled while a call runs keeps its enabled look. The
// overlay's buttons span their row; the settings sheet's (`sheetLook`) are 126 x 40.
T.AbstractButton {
    id: control

    property bool drawnEnabled: true
    property bool sheetLook: false

    implicitWidth: sheetLook ? 126 : 160
    implicitHeight: sheetLook ? 40 : 38
    font: AppBrandFont.font(15)

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: TavroTheme.withOpacity(TavroTheme.coolSupport, control.sheetLook
                                      ? (control.drawnEnabled ? 0.88 : 0.32)
                                      : (control.drawnEnabled ? 1 : 0.5))
    }
    background: Item {
        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: control.sheetLook ? 10 : 12
            fillColor: control.sheetLook
                ? (control.drawnEnabled ? TavroTheme.withOpacity(TavroTheme.subtleFill, 0.72)
                                        : TavroTheme.mutedFill)
                : (control.drawnEnabled ? TavroTheme.subtleFill : TavroTheme.lightDisabledFill)
            strokeColor: control.sheetLook
                ? (TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke)
                : TavroTheme.lightHairline
        }
    }
}

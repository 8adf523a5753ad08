import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro

// A button on the control surface of `role`. The label (by default `text` in `font`, centred)
// sits in a box at least `minWidth` and at most `maxWidth` wide; a `maxWidth` of Infinity lets a
// layout stretch the button across its row. Only the rounded surface takes clicks. While disabled
// (itself or through a container) it shows its role's disabled fill at reduced opacity.
T.Button {
    id: control

    property int role: TavroControlRole.Primary
    property real cornerRadius: 10
    horizontalPadding: 14
    verticalPadding: 8
    property real minWidth: NaN
    property real maxWidth: NaN

    readonly property alias foregroundColor: surface.foregroundColor
    readonly property alias backgroundColor: surface.backgroundColor
    readonly property alias strokeColor: surface.strokeColor

    readonly property real labelWidth: {
        let width = implicitContentWidth
        if (!isNaN(minWidth))
            width = Math.max(width, minWidth)
        if (!isNaN(maxWidth))
            width = Math.min(width, maxWidth)
        return width
    }

    implicitWidth: labelWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Layout.fillWidth: !isNaN(maxWidth) && maxWidth > labelWidth
    Layout.maximumWidth: isNaN(maxWidth) ? Infinity : maxWidth + leftPadding + rightPadding
    Layout.minimumWidth: isNaN(minWidth) ? implicitWidth : minWidth + leftPadding + rightPadding

    font: AppBrandFont.font(14)
    palette.windowText: foregroundColor
    palette.buttonText: foregroundColor
    // The plain style's feedback: the pressed button dims.
    opacity: !enabled ? TavroTheme.disabledOpacity : (down ? 0.72 : 1)
    containmentMask: surface.shape

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.foregroundColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    // The surface is a child below the label rather than the background, so that the hit mask
    // can name its shape. The button dims as a whole while disabled: the surface not once more.
    TavroControlSurface {
        id: surface
        z: -1
        anchors.fill: parent
        padding: 0
        role: control.role
        cornerRadius: control.cornerRadius
        opacity: 1
        Accessible.ignored: true
    }
}

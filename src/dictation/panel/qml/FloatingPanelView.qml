import QtQuick
import Tavro
import Velliper.Panel

// The floating panel's content: the small capsule (idle, listening, processing, done), the
// hotword toast, the recovery panel or the memory choice, by the view model's state. It fills
// the panel window; the controller sizes the window for each face.
Item {
    id: root

    required property FloatingPanelViewModel viewModel
    property real capsuleWidth: 156
    property real capsuleHeight: 40
    // The window is cut to the face's shape by a mask (no compositor draws transparency).
    property bool masked: false

    // The view model may arrive after the first evaluation of the bindings.
    readonly property int layout: viewModel ? viewModel.layout : FloatingPanel.Capsule
    readonly property Item face: layout === FloatingPanel.Recovery ? recovery
                               : layout === FloatingPanel.Choice ? choice : capsule
    // The shape on screen, for the window mask where nothing draws transparency.
    readonly property rect maskRect: Qt.rect(face.x + face.shapeRect.x, face.y + face.shapeRect.y,
                                             face.shapeRect.width, face.shapeRect.height)
    readonly property real maskRadius: layout === FloatingPanel.Recovery || layout === FloatingPanel.Choice
                                       ? 10 : capsuleHeight / 2

    // With no compositor the X server shows the window's pixels as they are, unblended: a pixel
    // at the shape's edge that the mask takes in and the antialiased shape covers only in part
    // would show dark. The face's fill beneath it, reaching a little past the mask, makes every
    // pixel the mask takes in the face's own colour, wherever the mask's rounding falls at the
    // screen's scale.
    Rectangle {
        objectName: "maskUnderlay"
        visible: root.masked
        x: root.maskRect.x - 1
        y: root.maskRect.y - 1
        width: root.maskRect.width + 2
        height: root.maskRect.height + 2
        color: root.face.shapeColor
    }

    CapsuleShell {
        id: capsule
        objectName: "capsule"
        anchors.fill: parent
        masked: root.masked
        visible: root.layout === FloatingPanel.Capsule || root.layout === FloatingPanel.Toast
        viewModel: root.viewModel
        toast: root.layout === FloatingPanel.Toast
        capsuleWidth: root.capsuleWidth
        capsuleHeight: root.capsuleHeight
    }

    RecoveryPanel {
        id: recovery
        objectName: "recovery"
        anchors.fill: parent
        masked: root.masked
        visible: root.layout === FloatingPanel.Recovery
        viewModel: root.viewModel
    }

    FavoriteShortcutChoicePanel {
        id: choice
        objectName: "choice"
        anchors.fill: parent
        masked: root.masked
        visible: root.layout === FloatingPanel.Choice
        viewModel: root.viewModel
    }
}

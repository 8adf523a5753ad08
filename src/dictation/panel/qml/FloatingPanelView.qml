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

    // The view model may arrive after the first evaluation of the bindings.
    readonly property int layout: viewModel ? viewModel.layout : FloatingPanel.Capsule
    // The shape on screen, for the window mask where nothing draws transparency.
    readonly property rect maskRect: {
        const face = layout === FloatingPanel.Recovery ? recovery
                   : layout === FloatingPanel.Choice ? choice : capsule
        return Qt.rect(face.x + face.shapeRect.x, face.y + face.shapeRect.y,
                       face.shapeRect.width, face.shapeRect.height)
    }
    readonly property real maskRadius: layout === FloatingPanel.Recovery || layout === FloatingPanel.Choice
                                       ? 10 : capsuleHeight / 2

    CapsuleShell {
        id: capsule
        objectName: "capsule"
        anchors.fill: parent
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
        visible: root.layout === FloatingPanel.Recovery
        viewModel: root.viewModel
    }

    FavoriteShortcutChoicePanel {
        id: choice
        objectName: "choice"
        anchors.fill: parent
        visible: root.layout === FloatingPanel.Choice
        viewModel: root.viewModel
    }
}

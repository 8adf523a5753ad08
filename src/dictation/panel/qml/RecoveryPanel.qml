import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Panel

// The recovery panel: a title with a close button, the preview of the text concerned, and the
// copy and retry buttons whose actions are set. 260 points wide, centred in the panel window,
// as tall as its content. A screen reader speaks the title as the panel comes to show.
Item {
    id: panel

    property FloatingPanelViewModel viewModel
    // Cut out by the window's mask: no shadow, which would only darken the edge.
    property bool masked: false
    readonly property rect shapeRect: Qt.rect(card.x, card.y, card.width, card.height)
    readonly property color shapeColor: TavroTheme.floatingCapsulePanel

    Item {
        id: card
        anchors.centerIn: parent
        width: 260
        height: column.implicitHeight + 24

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 10
            fillColor: panel.shapeColor
            strokeColor: TavroTheme.floatingCapsuleHairline
            strokeWidth: 1
            shadowColor: panel.masked ? "transparent" : TavroTheme.floatingCapsuleModalShadow
            shadowRadius: 8
            shadowOffsetY: 3
        }

        ColumnLayout {
            id: column
            x: 14
            y: 12
            width: card.width - 28
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                TavroSymbol {
                    name: "info.circle"
                    pointSize: 12
                    color: TavroTheme.floatingCapsuleIcon
                }
                Text {
                    objectName: "recoveryTitle"
                    Layout.fillWidth: true
                    text: panel.viewModel ? panel.viewModel.recoveryTitle : ""
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(14)
                    color: TavroTheme.floatingCapsuleText
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Notification
                    Accessible.name: text
                }
                T_CloseButton {
                    objectName: "closeButton"
                    onClicked: panel.viewModel.closeRecovery()
                }
            }

            Text {
                objectName: "recoveryPreview"
                Layout.fillWidth: true
                text: panel.viewModel ? panel.viewModel.recoveryPreviewText : ""
                textFormat: Text.PlainText
                font: AppBrandFont.font(12)
                color: TavroTheme.floatingCapsuleText
                opacity: 0.78
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                PanelButton {
                    objectName: "copyButton"
                    visible: !!panel.viewModel && panel.viewModel.hasCopyAction
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 30
                    text: "复制"
                    textSize: 14
                    fillColor: TavroTheme.floatingCapsuleButtonFill
                    strokeColor: TavroTheme.floatingCapsuleStroke
                    onClicked: panel.viewModel.copyRecoveryText()
                }
                PanelButton {
                    objectName: "retryButton"
                    visible: !!panel.viewModel && panel.viewModel.hasRetryAction
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 30
                    text: panel.viewModel ? panel.viewModel.recoveryActionTitle : ""
                    textSize: 14
                    fillColor: TavroTheme.floatingCapsuleHighlight
                    onClicked: panel.viewModel.retryRecovery()
                }
            }
        }
    }

    // The close box: the whole 18-point square takes the click.
    component T_CloseButton: PanelButton {
        implicitWidth: 18
        implicitHeight: 18
        Layout.preferredWidth: 18
        Layout.preferredHeight: 18
        Accessible.name: "关闭"
        contentItem: Item {
            TavroSymbol {
                anchors.centerIn: parent
                name: "xmark"
                pointSize: 12
                color: TavroTheme.floatingCapsuleText
                opacity: 0.58
            }
        }
        // A transparent fill, so that the box and not only the glyph is the button.
        background: Item { }
    }
}

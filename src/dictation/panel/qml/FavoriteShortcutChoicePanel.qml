import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Panel

// The memory choice: the first candidate's title and content, and the cancel and confirm
// buttons. It fills the panel window less a 6-point margin for its shadow.
Item {
    id: panel

    property FloatingPanelViewModel viewModel
    // Cut out by the window's mask: no shadow, which would only darken the edge.
    property bool masked: false
    readonly property rect shapeRect: Qt.rect(card.x, card.y, card.width, card.height)
    readonly property color shapeColor: TavroTheme.floatingCapsuleFill

    Item {
        id: card
        anchors.fill: parent
        anchors.margins: 6

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 10
            fillColor: panel.shapeColor
            strokeColor: TavroTheme.floatingCapsuleStroke
            strokeWidth: 1
            shadowColor: panel.masked ? "transparent" : TavroTheme.floatingCapsuleShadow
            shadowRadius: 7
            shadowOffsetY: 2
        }

        // Centred in the card, inside 14 points left and right and 12 above and below.
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 9

                Item {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 22
                    Layout.alignment: Qt.AlignTop
                    TavroSymbol {
                        anchors.centerIn: parent
                        name: "bookmark.fill"
                        pointSize: 13
                        color: TavroTheme.floatingCapsuleIcon
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 3

                    Text {
                        objectName: "choiceTitle"
                        Layout.fillWidth: true
                        text: panel.viewModel ? panel.viewModel.choiceTitle : ""
                        textFormat: Text.PlainText
                        font: AppBrandFont.font(12)
                        color: TavroTheme.floatingCapsuleIcon
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "choiceContent"
                        Layout.fillWidth: true
                        text: panel.viewModel ? panel.viewModel.choiceContent : ""
                        textFormat: Text.PlainText
                        font: AppBrandFont.font(13)
                        color: TavroTheme.floatingCapsuleText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                PanelButton {
                    objectName: "cancelButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 30
                    text: "取消"
                    textSize: 12
                    textOpacity: 0.76
                    fillColor: TavroTheme.floatingCapsuleButtonFill
                    onClicked: panel.viewModel.keepOriginalText()
                }
                PanelButton {
                    objectName: "confirmButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 30
                    enabled: !!panel.viewModel && panel.viewModel.hasChoiceOption
                    text: "确认"
                    textSize: 12
                    fillColor: TavroTheme.floatingCapsuleHighlight
                    onClicked: panel.viewModel.confirmChoice()
                }
            }
        }
    }
}

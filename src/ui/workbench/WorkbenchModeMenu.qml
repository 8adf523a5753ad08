import QtQuick
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The output mode of one recording shortcut: a drop-down button and, while open, the list of the
// four modes over what follows.
Item {
    id: menu

    required property VoiceInputCapabilityViewModel viewModel
    required property int which
    required property string selection
    readonly property bool expanded: viewModel.expandedShortcutModeMenu === which

    implicitWidth: 360
    implicitHeight: 48

    T.Button {
        id: button
        objectName: "modeMenuButton"
        anchors.fill: parent
        leftPadding: 24
        rightPadding: 24
        Accessible.role: Accessible.ComboBox
        Accessible.name: "模式：" + menu.viewModel.modeTitle(menu.selection)
        onClicked: menu.viewModel.toggleModeMenu(menu.which)

        background: TavroShape {
            radius: 16
            fillColor: TavroTheme.lightPanel
            strokeColor: TavroTheme.lightHairline
        }
        contentItem: Item {
            Text {
                objectName: "modeMenuTitle"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: menu.viewModel.modeTitle(menu.selection)
                textFormat: Text.PlainText
                font: AppBrandFont.font(17)
                color: TavroTheme.coolSupport
            }
            TavroSymbol {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                pointSize: 13
                color: TavroTheme.coolSupport
                rotation: menu.expanded ? 180 : 0
            }
        }
    }

    Item {
        objectName: "modeMenuList"
        visible: menu.expanded
        y: 54
        z: 20
        width: 360
        height: list.implicitHeight + 16

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 16
            fillColor: TavroTheme.lightPanel
            strokeColor: TavroTheme.lightStroke
            shadowColor: TavroTheme.lightCardShadow
            shadowRadius: 12
            shadowOffsetY: 6
        }
        Column {
            id: list
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 4

            Repeater {
                model: menu.viewModel.modeMenuEntries
                T.Button {
                    id: choice
                    required property var modelData
                    text: modelData.title
                    width: list.width
                    height: 38
                    leftPadding: 16
                    rightPadding: 16
                    onClicked: menu.viewModel.chooseMode(menu.which, modelData.raw)
                    background: TavroShape {
                        radius: 10
                        fillColor: menu.selection === modelData.raw ? TavroTheme.subtleFill
                                                                    : "transparent"
                    }
                    contentItem: Text {
                        text: choice.text
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        font: AppBrandFont.font(16)
                        color: TavroTheme.coolSupport
                    }
                }
            }
        }
    }
}

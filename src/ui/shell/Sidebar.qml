import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The left column of the main window: the logo (five quick taps turn developer mode on), one
// button per page, and a footer with the tagline and, while a newer release is known, the
// update button. It keeps the light-named tokens in both appearances.
Item {
    id: sidebar

    required property HostAppViewModel view

    implicitWidth: 284
    implicitHeight: 760

    // A window too short for the column (a small screen) scrolls it rather than squeezing it.
    ScrollPage {
        id: scroller
        objectName: "sidebarScroller"
        anchors.fill: parent
        canvasColor: TavroTheme.lightPanel

        ColumnLayout {
            width: scroller.width
            height: Math.max(scroller.height, implicitHeight)
            spacing: 0

            Item {
                objectName: "sidebarLogo"
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.bottomMargin: 34
                Layout.preferredHeight: 120

                SvgPicture {
                    anchors.centerIn: parent
                    width: 148
                    height: 120
                    source: TavroTheme.dark ? ":/qt/qml/Velliper/Ui/SidebarLogoDark.svg"
                                            : ":/qt/qml/Velliper/Ui/SidebarLogo.svg"
                }
                MouseArea {
                    anchors.fill: parent
                    onPressed: sidebar.view.tapLogo()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                spacing: 14

                Repeater {
                    model: sidebar.view.sidebarItems
                    delegate: SidebarButton {
                        required property var modelData
                        objectName: "sidebar_" + modelData.item
                        Layout.fillWidth: true
                        text: modelData.title
                        selected: sidebar.view.selectedItem === modelData.item
                        onClicked: sidebar.view.select(modelData.item)
                    }
                }
            }

            Item {
                Layout.fillHeight: true
                Layout.minimumHeight: 24
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 16
                Layout.bottomMargin: 28
                spacing: 10

                TavroLabel {
                    text: "开口即成文"
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(15)
                    color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.68)
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 6
                }
                T.Button {
                    objectName: "sidebarUpdateButton"
                    visible: sidebar.view.showsUpdateButton
                    enabled: sidebar.view.updateButtonEnabled
                    implicitWidth: 18
                    implicitHeight: 18
                    opacity: enabled ? 1 : TavroTheme.disabledOpacity
                    Accessible.name: "下载并安装新版本"
                    background: Rectangle {
                        radius: width / 2
                        color: Qt.rgba(90 / 255, 156 / 255, 1.0, 1)
                    }
                    contentItem: Item {
                        SvgPicture {
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            source: ":/qt/qml/Velliper/Ui/SidebarDownload.svg"
                        }
                    }
                    onClicked: sidebar.view.downloadAndInstallUpdate()

                    HoverHandler {
                        id: updateHover
                    }
                    // The hover help.
                    Rectangle {
                        visible: updateHover.hovered
                        anchors.bottom: parent.top
                        anchors.bottomMargin: 6
                        anchors.right: parent.right
                        width: helpText.implicitWidth + 16
                        height: helpText.implicitHeight + 8
                        radius: 6
                        color: TavroTheme.dark ? TavroTheme.darkModalPanel : TavroTheme.lightModalPanel
                        border.color: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
                        Text {
                            id: helpText
                            anchors.centerIn: parent
                            text: "下载并安装新版本"
                            textFormat: Text.PlainText
                            font: AppBrandFont.font(12)
                            color: TavroTheme.coolSupport
                        }
                    }
                }
            }
        }
    }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: TavroTheme.lightCardShadow
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The voice-mode workbench, the home page: the shortcut card and the four mode cards, with the
// template editor and the shortcut capture over them (over the whole window in the main window).
// A fresh view model each time the page is shown; an open capture is closed when the page goes or
// its window is hidden.
Item {
    id: page

    property VoiceInputCapabilityViewModel viewModel: VoiceInputCapabilityViewModel {}
    // What the popups cover: the window's layer for sheets in the main window (they are modal over
    // the whole window), else the page.
    property Item sheetParent: page

    implicitWidth: 896
    implicitHeight: 760

    Component.onCompleted: viewModel.appear()
    Component.onDestruction: viewModel.disappear()

    Connections {
        target: page.Window.window
        function onVisibleChanged() {
            if (!page.Window.window.visible)
                page.viewModel.disappear()
        }
    }

    ScrollPage {
        anchors.fill: parent

        ShellPage {
            width: parent.width
            title: "工作台"
            subtitle: "配置语音输入模式和参数"

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 32

                Card {
                    objectName: "shortcutCard"
                    spacing: 24
                    // An open mode list may reach over the next card.
                    z: page.viewModel.expandedShortcutModeMenu !== VoiceInputCapabilityViewModel.None ? 1 : 0

                    TavroLabel {
                        text: "快捷键说明"
                        font: AppBrandFont.font(22)
                        color: TavroTheme.coolSupport
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 18

                        WorkbenchShortcutRow {
                            objectName: "fnRow"
                            viewModel: page.viewModel
                            keys: page.viewModel.dictationKeyCaps
                            suffix: "录音，模式："
                            which: VoiceInputCapabilityViewModel.Primary
                            selection: page.viewModel.fnMode
                        }
                        WorkbenchShortcutRow {
                            objectName: "secondaryRow"
                            viewModel: page.viewModel
                            keys: page.viewModel.secondaryKeyCaps
                            suffix: "录音，模式："
                            which: VoiceInputCapabilityViewModel.Secondary
                            selection: page.viewModel.fnSpaceMode
                        }
                        Item {
                            width: parent.width
                            height: 9
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width
                                height: 1
                                color: TavroTheme.lightHairline
                            }
                        }
                        WorkbenchShortcutRow {
                            objectName: "escRow"
                            viewModel: page.viewModel
                            keys: page.viewModel.escapeKeyCaps
                            emphasis: false
                            suffix: "撤销输入或撤销处理"
                        }
                    }
                }

                Repeater {
                    model: page.viewModel.modeCards
                    WorkbenchModeCard {
                        required property var modelData
                        objectName: "modeCard:" + modelData.mode
                        viewModel: page.viewModel
                        modeCard: modelData
                    }
                }
            }
        }
    }

    Loader {
        objectName: "templatePopup"
        parent: page.sheetParent
        anchors.fill: parent
        active: page.viewModel.showCustomTemplatePopup
        sourceComponent: WorkbenchCustomTemplatePopup {
            viewModel: page.viewModel
        }
    }
    Loader {
        objectName: "capturePopup"
        parent: page.sheetParent
        anchors.fill: parent
        active: page.viewModel.capture.active
        sourceComponent: WorkbenchShortcutCapturePopup {
            capture: page.viewModel.capture
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The main window's content: the sidebar beside the page of the selected item, and over them,
// in layers, the word editor popup, the pages' sheets, the update failure overlay, and the
// sign-in or permission overlay. The page and overlay slots are components, so that each area
// plugs its own in; a page with sheets puts them in `sheetLayer` (its `sheetParent`), so that
// they are modal over the whole window, the sidebar included.
TavroSurface {
    id: root

    required property HostAppViewModel view
    readonly property Item sheetLayer: sheets

    // Page slots, by sidebar item.
    property Component homePage: Component {
        VoiceInputCapabilityView {
            sheetParent: root.sheetLayer
        }
    }
    property Component historyPage: Component {
        HistoryPage {
            viewModel: root.view.historyModel
        }
    }
    property Component dictionaryPage: Component {
        DictionaryPage {
            viewModel: root.view.dictionaryModel
        }
    }
    property Component memoryPage: Component {
        FavoriteShortcutListView {
            displayMode: "windowPage"
            sheetParent: root.sheetLayer
        }
    }
    property Component statisticsPage: Component {
        StatisticsPage {
            viewModel: root.view.statisticsModel
        }
    }
    property Component settingsPage: Component {
        SettingsView {
            shell: root.view
            sheetParent: root.sheetLayer
        }
    }
    // Overlay slots.
    property Component hotwordPopup: Component {
        DictionaryWordEditor {
            viewModel: root.view.dictionaryModel
        }
    }
    property Component searchSheet: Component {
        DictionarySearchSheet {
            viewModel: root.view.dictionaryModel
        }
    }
    property Component signInOverlay: Component {
        LoginRequiredOverlay {
            objectName: "signInOverlay"
            host: root.view
        }
    }
    property Component permissionsOverlay: Component {
        ShellOverlay {
            objectName: "permissionsOverlay"
            title: "需要权限"
            message: "请允许使用麦克风和辅助功能，以便录音并把文字输入到其他应用。"
            TavroButton {
                text: "关闭"
                onClicked: root.view.closePermissionsOverlay()
            }
            TavroButton {
                text: "完成"
                role: TavroControlRole.Primary
                onClicked: root.view.completePermissionsOverlay()
            }
        }
    }
    property Component updateFailureOverlay: Component {
        ShellOverlay {
            objectName: "updateFailureOverlay"
            title: "更新失败"
            message: root.view.updateFailureMessage
            TavroButton {
                text: "关闭"
                onClicked: root.view.closeUpdateFailure()
            }
        }
    }

    implicitWidth: 1180
    implicitHeight: 760
    Component.onCompleted: view.windowAppeared()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            view: root.view
            Layout.preferredWidth: 284
            Layout.fillHeight: true
        }
        Loader {
            objectName: "pageLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: {
                switch (root.view.selectedItem) {
                case "history":
                    return root.historyPage;
                case "dictionary":
                    return root.dictionaryPage;
                case "memory":
                    return root.memoryPage;
                case "mode":
                    return root.statisticsPage;
                case "settings":
                    return root.settingsPage;
                default:
                    return root.homePage;
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.view.dictionaryModel.showSearchSheet && root.searchSheet !== null
        sourceComponent: root.searchSheet
    }
    Loader {
        anchors.fill: parent
        active: root.view.dictionaryModel.showHotwordPopup && root.hotwordPopup !== null
        sourceComponent: root.hotwordPopup
    }
    Item {
        id: sheets
        objectName: "sheetLayer"
        anchors.fill: parent
    }
    Loader {
        anchors.fill: parent
        z: 1002
        active: root.view.updateFailureMessage.length > 0
        sourceComponent: root.updateFailureOverlay
    }
    Loader {
        objectName: "accountOverlayLoader"
        anchors.fill: parent
        z: 1003
        active: root.view.accountOverlay !== "none"
        sourceComponent: root.view.accountOverlay === "signIn" ? root.signInOverlay
                                                               : root.permissionsOverlay
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The settings page: header, account, launch at login, network route, the input-method card
// (developer mode only), permissions and the footer, in one scrolling column. The account and
// permissions cards are slots that their areas fill.
Item {
    id: page

    required property HostAppViewModel shell
    readonly property SettingsViewModel settings: shell.createSettingsView(page)
    // What the account sheet and the page's questions cover: the window's layer for sheets in the
    // main window (they are modal over the whole window), else the page.
    property Item sheetParent: page

    property Component accountCard: Component {
        SettingsAccountCard {
            shell: page.shell
            sheetParent: page.sheetParent
        }
    }
    property Component permissionsCard: Component {
        SettingsCard {
            objectName: "permissionsCard"
            SettingsSectionTitle {
                text: "权限"
            }
        }
    }

    Binding {
        target: page.settings
        property: "now"
        value: page.shell.now
    }
    Binding {
        target: page.settings
        property: "developerModeEnabled"
        value: page.shell.developerModeEnabled
    }
    Component.onCompleted: {
        settings.appear()
        shell.settingsPageAppeared()
    }

    ScrollPage {
        anchors.fill: parent
        canvasColor: TavroTheme.dark ? TavroTheme.darkCanvas : TavroTheme.lightCanvas

        ColumnLayout {
            x: 64
            y: 54
            width: Math.max(0, Math.min(980, page.width - 64 - 44))
            spacing: 32

            ColumnLayout {
                spacing: 12
                TavroLabel {
                    text: "设置"
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(40)
                    color: TavroTheme.coolSupport
                }
                TavroLabel {
                    text: "管理账户、权限和同步"
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(18)
                    color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
                }
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: page.accountCard
            }
            SettingsLaunchAtLoginCard {
                settings: page.settings
            }
            SettingsRouteCard {
                settings: page.settings
            }
            SettingsInputMethodCard {
                objectName: "inputMethodCard"
                visible: page.settings.developerModeEnabled
                settings: page.settings
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: page.permissionsCard
            }
            Item {
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: footer.implicitHeight

                SettingsFooter {
                    id: footer
                    width: parent.width
                    settings: page.settings
                    reportStatus: page.shell.settingsReportStatus
                    onSendDiagnosticReport: page.shell.sendDiagnosticReport(false)
                }
            }
            Item {
                Layout.preferredHeight: 54 - 32
            }
        }
    }

    // The page's two questions, over the account sheet; Escape answers as the cancel button does.
    TavroModal {
        objectName: "fullTextLearningPrompt"
        parent: page.sheetParent
        anchors.fill: parent
        z: 12
        visible: page.settings.showFullTextLearningPrompt
        Accessible.name: learningPrompt.title
        onDismissed: page.settings.answerFullTextLearningPrompt(false)

        ShellOverlay {
            id: learningPrompt
            anchors.fill: parent
            title: "完整输入学习"
            message: "记录本输入法上屏正文，用于本地记忆提炼。"
            TavroButton {
                text: "打开"
                role: TavroControlRole.Primary
                onClicked: page.settings.answerFullTextLearningPrompt(true)
            }
            TavroButton {
                objectName: "declineFullTextLearning"
                text: "保持关闭"
                onClicked: page.settings.answerFullTextLearningPrompt(false)
            }
        }
    }
    TavroModal {
        objectName: "clearTypingMemoryConfirm"
        parent: page.sheetParent
        anchors.fill: parent
        z: 12
        visible: page.settings.showClearTypingMemoryConfirm
        Accessible.name: clearConfirm.title
        onDismissed: page.settings.showClearTypingMemoryConfirm = false

        ShellOverlay {
            id: clearConfirm
            anchors.fill: parent
            title: "清空输入学习"
            TavroButton {
                objectName: "confirmClearTypingMemory"
                text: "清空"
                role: TavroControlRole.Destructive
                onClicked: {
                    page.settings.showClearTypingMemoryConfirm = false
                    page.settings.clearTypingMemory()
                }
            }
            TavroButton {
                text: "取消"
                onClicked: page.settings.showClearTypingMemoryConfirm = false
            }
        }
    }
}

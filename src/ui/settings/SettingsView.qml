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

    property Component accountCard: Component {
        SettingsAccountCard {
            shell: page.shell
            sheetParent: page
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

    ShellOverlay {
        objectName: "fullTextLearningPrompt"
        anchors.fill: parent
        visible: page.settings.showFullTextLearningPrompt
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
    ShellOverlay {
        objectName: "clearTypingMemoryConfirm"
        anchors.fill: parent
        visible: page.settings.showClearTypingMemoryConfirm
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

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The settings page's account card: one row with the account summary that opens the account
// sheet. The sheet and the sign-out confirmation cover `sheetParent` (the window's layer for
// sheets: they are modal over the whole window).
SettingsCard {
    id: card

    required property HostAppViewModel shell
    required property Item sheetParent
    readonly property SettingsAccountSection section: SettingsAccountSection {
        account: card.shell.account
    }

    objectName: "accountCard"

    T.AbstractButton {
        objectName: "accountRow"
        Layout.fillWidth: true
        Accessible.name: "账户：" + card.section.summary
        implicitHeight: rowContent.implicitHeight
        onClicked: card.section.showAccountSheet = true

        contentItem: RowLayout {
            id: rowContent
            ColumnLayout {
                spacing: 12
                SettingsSectionTitle {
                    text: "账户"
                }
                TavroLabel {
                    objectName: "accountSummary"
                    text: card.section.summary
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(15)
                    color: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                           : TavroTheme.lightSecondaryText
                }
            }
            Item {
                Layout.fillWidth: true
            }
            TavroSymbol {
                name: "chevron.right"
                pointSize: 15
                color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
            }
        }
    }

    // What the account did last (a failed report from the page's footer too), while the sheet
    // that shows it is closed.
    TavroLabel {
        objectName: "accountStatus"
        Layout.fillWidth: true
        visible: text.length > 0 && !card.section.showAccountSheet
        text: card.shell.accountStatus
        // Announced to assistive technology, as an outcome the user waits for.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: AppBrandFont.font(13)
        color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
    }

    SettingsAccountSheet {
        parent: card.sheetParent
        anchors.fill: parent
        z: 10
        visible: card.section.showAccountSheet
        section: card.section
    }
    // Over the sheet, it holds the keyboard in its turn; Escape is its "取消".
    TavroModal {
        objectName: "signOutConfirm"
        parent: card.sheetParent
        anchors.fill: parent
        z: 11
        visible: card.section.showSignOutConfirm
        Accessible.name: confirm.title
        onDismissed: card.section.showSignOutConfirm = false

        ShellOverlay {
            id: confirm
            anchors.fill: parent
            title: "确认退出登录？"
            message: "退出后将需要重新登录才能继续使用。"
            TavroButton {
                objectName: "cancelSignOut"
                text: "取消"
                role: TavroControlRole.Secondary
                onClicked: card.section.showSignOutConfirm = false
            }
            TavroButton {
                objectName: "confirmSignOut"
                text: "退出登录"
                role: TavroControlRole.Destructive
                onClicked: card.section.confirmSignOut()
            }
        }
    }
}

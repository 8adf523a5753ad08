import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// Launch at login: the switch mirrors the login item's status; below it the approval hint or
// the last failure.
SettingsCard {
    id: card

    required property SettingsViewModel settings

    RowLayout {
        Layout.fillWidth: true
        spacing: 18

        SettingsSectionTitle {
            text: "开机自启动"
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 24
        }
        SettingsSwitch {
            objectName: "launchAtLoginSwitch"
            text: "开机自启动"
            checked: card.settings.launchAtLoginRequested
            onToggled: card.settings.setLaunchAtLoginEnabled(checked)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: card.settings.launchAtLoginNeedsApproval

        TavroLabel {
            text: "需在系统设置中允许"
            textFormat: Text.PlainText
            font: AppBrandFont.font(13)
            color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
        }
        Item {
            Layout.fillWidth: true
        }
        SettingsSmallButton {
            implicitWidth: 48
            text: "设置"
            onClicked: card.settings.openLoginItemSettings()
        }
    }
    TavroLabel {
        objectName: "launchAtLoginError"
        visible: !card.settings.launchAtLoginNeedsApproval && text.length > 0
        text: card.settings.launchAtLoginError
        textFormat: Text.PlainText
        font: AppBrandFont.font(13)
        color: TavroTheme.danger
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The input method and its typing memory (developer mode only): install or reinstall, open the
// input-method settings, switch full-text learning, clear it, add the learned words.
SettingsCard {
    id: card

    required property SettingsViewModel settings

    readonly property color secondaryText: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                                            : TavroTheme.lightSecondaryText
    readonly property color rowTitle: TavroTheme.dark ? TavroTheme.darkPrimaryText
                                                       : TavroTheme.coolSupport

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        SettingsSectionTitle {
            text: "输入法"
        }
        Item {
            Layout.fillWidth: true
        }
        TavroLabel {
            text: card.settings.inputMethodStateLabel
            textFormat: Text.PlainText
            font: AppBrandFont.font(12)
            color: card.secondaryText
        }
        SettingsSmallButton {
            objectName: "installInputMethod"
            implicitWidth: 48
            text: card.settings.installButtonTitle
            enabled: !card.settings.installing
            onClicked: card.settings.installInputMethod()
        }
        SettingsSmallButton {
            systemName: "keyboard"
            text: "输入法设置"
            onClicked: card.settings.openInputSourceSettings()
        }
    }
    TavroLabel {
        visible: text.length > 0
        text: card.settings.inputMethodInstallStatus
        textFormat: Text.PlainText
        font: AppBrandFont.font(12)
        color: card.secondaryText
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        TavroLabel {
            text: "完整输入学习"
            textFormat: Text.PlainText
            font: AppBrandFont.font(15)
            color: card.rowTitle
        }
        Item {
            Layout.fillWidth: true
        }
        TavroLabel {
            text: card.settings.typingMemoryStatusText
            textFormat: Text.PlainText
            font: AppBrandFont.font(12)
            color: card.secondaryText
        }
        SettingsSwitch {
            text: "完整输入学习"
            checked: card.settings.fullTextLearningEnabled
            onToggled: card.settings.setFullTextLearningEnabled(checked)
        }
        SettingsSmallButton {
            objectName: "clearTypingMemory"
            systemName: "trash"
            symbolSize: 14
            text: "清空输入学习"
            foregroundColor: TavroTheme.dark ? TavroTheme.darkDestructiveText
                                             : TavroTheme.lightDestructiveText
            onClicked: card.settings.showClearTypingMemoryConfirm = true
        }
    }
    TavroLabel {
        objectName: "typingMemoryStatus"
        visible: text.length > 0
        text: card.settings.typingMemoryActionStatus
        textFormat: Text.PlainText
        font: AppBrandFont.font(12)
        color: card.secondaryText
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        TavroLabel {
            text: "学习建议"
            textFormat: Text.PlainText
            font: AppBrandFont.font(15)
            color: card.rowTitle
        }
        Item {
            Layout.fillWidth: true
        }
        TavroLabel {
            text: card.settings.pendingSuggestionCount.toString()
            textFormat: Text.PlainText
            font: AppBrandFont.font(12)
            color: card.secondaryText
        }
        SettingsSmallButton {
            implicitWidth: 72
            text: "加入词典"
            enabled: card.settings.pendingSuggestionCount > 0
            onClicked: card.settings.acceptTypingMemorySuggestions()
        }
    }
}

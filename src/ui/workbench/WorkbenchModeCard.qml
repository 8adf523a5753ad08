import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The card of one output mode: its title and description, then its option groups (the writing
// card: its templates).
Card {
    id: card

    required property VoiceInputCapabilityViewModel viewModel
    required property var modeCard

    spacing: 22

    Row {
        spacing: 14
        TavroLabel {
            id: titleText
            text: card.modeCard.title
            textFormat: Text.PlainText
            font: AppBrandFont.font(22)
            color: TavroTheme.coolSupport
        }
        TavroLabel {
            y: titleText.baselineOffset - baselineOffset
            text: card.modeCard.description
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: AppBrandFont.font(15)
            color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.56)
        }
    }

    Repeater {
        model: card.modeCard.groups
        WorkbenchChipGrid {
            required property var modelData
            Layout.fillWidth: true
            title: modelData.title
            options: modelData.options
            selection: card.viewModel.optionValues[modelData.key] ?? ""
            onChosen: option => card.viewModel.chooseOption(modelData.key, option)
        }
    }

    WorkbenchChipGrid {
        objectName: "templates"
        Layout.fillWidth: true
        visible: card.modeCard.templates
        title: "模板"
        options: card.modeCard.templates ? card.viewModel.writingTemplates : []
        selection: card.viewModel.writingTemplate
        pencilOption: card.viewModel.customTemplatePencil ? "自定义" : ""
        onChosen: name => card.viewModel.chooseTemplate(name)
    }
}

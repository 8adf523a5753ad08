import QtQuick
import Velliper.Ui

// "添加写作目标": the editor of the custom writing template, over the page. The draft is the view
// model's (cut to 8 characters as it is typed); Return does not save.
WorkbenchFieldPopup {
    id: popup

    required property VoiceInputCapabilityViewModel viewModel

    title: "添加写作目标"
    draft: viewModel.customTemplateDraft
    canSave: viewModel.canSaveCustomTemplate
    placeholder: "（不超过8个字）"
    scrimName: "templateScrim"
    fieldName: "templateField"
    cancelName: "templateCancel"
    saveName: "templateSave"

    onDraftEdited: text => viewModel.customTemplateDraft = text
    onCancelled: viewModel.closeCustomTemplatePopup()
    onSaved: viewModel.saveCustomTemplateDraft()
}

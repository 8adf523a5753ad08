import QtQuick
import Tavro
import Velliper.Ui

// The word editor over the main window: "添加单词" or "编辑单词", one field, "取消" and "保存".
// Escape closes it without saving, a click on the dimmed window does nothing (a click meant for
// the sidebar kept nothing of the word); Return does not save.
WorkbenchFieldPopup {
    id: popup

    required property DictionaryPageModel viewModel

    title: viewModel.editorTitle
    draft: viewModel.hotwordText
    canSave: viewModel.canSave
    placeholder: "单词"
    cardWidth: Math.min(340, width - 48)
    cardFill: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
    cardStroke: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
    cardShadow: false
    scrimName: "wordEditorScrim"
    titleName: "wordEditorTitle"
    fieldName: "wordField"
    cancelName: "wordCancel"
    saveName: "wordSave"

    onDraftEdited: text => viewModel.hotwordText = text
    onCancelled: viewModel.closeEditor()
    onSaved: viewModel.saveHotword()
}

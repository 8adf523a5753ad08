import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The dictionary page: the custom phrases in one card, newest activity first, with "plus"
// (add a word) and "magnifyingglass" (the search sheet) among the header actions.
ScrollPage {
    id: page
    objectName: "dictionaryPage"

    required property DictionaryPageModel viewModel

    ShellPage {
        width: page.width
        title: "词典"
        subtitle: "管理自定义词条和自动提取词"
        actions: [
            HeaderIconButton {
                objectName: "addWord"
                systemName: "plus"
                text: "添加单词"
                onClicked: page.viewModel.startAdding()
            },
            HeaderIconButton {
                objectName: "searchWords"
                systemName: "magnifyingglass"
                text: "搜索词条"
                onClicked: page.viewModel.showSearchSheet = true
            }
        ]

        Card {
            objectName: "dictionaryCard"
            spacing: 18
            scroller: page

            TavroLabel {
                objectName: "dictionaryEmpty"
                visible: page.viewModel.loaded && wordRows.count === 0
                text: "还没有词条"
                textFormat: Text.PlainText
                font: AppBrandFont.font(15)
                color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
            }
            DictionaryRowList {
                id: wordRows
                Layout.fillWidth: true
                visible: count > 0
                model: page.viewModel.wordList
                scroller: page
                onEditRequested: id => page.viewModel.startEditing(id)
                onDeleteRequested: id => page.viewModel.deleteEntry(id)
            }
        }
    }
}

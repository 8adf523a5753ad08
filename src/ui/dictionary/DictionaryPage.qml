import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The dictionary page: the custom phrases in one card, newest activity first, with "plus"
// (add a word) and "magnifyingglass" (the search sheet) among the header actions.
MacScrollPage {
    id: page

    required property DictionaryPageModel viewModel

    MacPage {
        width: page.width
        title: "词典"
        subtitle: "管理自定义词条和自动提取词"
        actions: [
            MacHeaderIconButton {
                objectName: "addWord"
                systemName: "plus"
                text: "添加单词"
                onClicked: page.viewModel.startAdding()
            },
            MacHeaderIconButton {
                objectName: "searchWords"
                systemName: "magnifyingglass"
                text: "搜索词条"
                onClicked: page.viewModel.showSearchSheet = true
            }
        ]

        MacCard {
            objectName: "dictionaryCard"
            spacing: 18

            TavroLabel {
                objectName: "dictionaryEmpty"
                visible: wordRows.count === 0
                text: "还没有词条"
                textFormat: Text.PlainText
                font: MacBrandFont.font(15)
                color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: wordRows.count > 0
                Accessible.role: Accessible.List
                Accessible.name: "词条"
                spacing: 0

                Repeater {
                    id: wordRows
                    model: page.viewModel.words
                    delegate: ColumnLayout {
                        id: entry
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0

                        RowLayout {
                            objectName: "dictionaryRow"
                            Accessible.role: Accessible.ListItem
                            Accessible.name: entry.modelData.isCustom
                                             ? entry.modelData.phraseText
                                             : entry.modelData.phraseText + "，自动提取"
                            Layout.fillWidth: true
                            Layout.leftMargin: 4
                            Layout.rightMargin: 4
                            Layout.topMargin: 18
                            Layout.bottomMargin: 18
                            spacing: 10

                            TavroSymbol {
                                objectName: entry.modelData.isCustom ? "customBulb" : "learnedBulb"
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 24
                                name: "lightbulb"
                                pointSize: 19
                                color: entry.modelData.isCustom ? TavroTheme.brandDeep
                                                                : TavroTheme.lightNeutralGlyph
                            }
                            Text {
                                Layout.leftMargin: 2
                                Layout.fillWidth: true
                                text: entry.modelData.phraseText
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: MacBrandFont.font(18)
                                color: TavroTheme.coolSupport
                            }
                            DictionaryRowButton {
                                objectName: "editWord"
                                systemName: "pencil"
                                text: "编辑"
                                onClicked: page.viewModel.startEditing(entry.modelData.id)
                            }
                            DictionaryRowButton {
                                objectName: "deleteWord"
                                systemName: "trash"
                                text: "删除"
                                destructive: true
                                onClicked: page.viewModel.deleteEntry(entry.modelData.id)
                            }
                        }
                        Rectangle {
                            objectName: "dictionaryDivider"
                            visible: entry.index < wordRows.count - 1
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
                        }
                    }
                }
            }
        }
    }
}

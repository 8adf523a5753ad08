import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The words of the dictionary card, built as they scroll into view: each row the bulb (the
// user's own words in the brand colour, learned ones neutral), the word, and its edit and delete
// buttons, with a divider below every row but the last.
RowList {
    id: rows

    signal editRequested(string id)
    signal deleteRequested(string id)

    listName: "dictionaryRows"
    reuseItems: true
    accessibleName: "词条"
    delegate: ColumnLayout {
        id: entry
        required property string wordId
        required property string phraseText
        required property bool isCustom
        required property int index
        width: ListView.view.width
        spacing: 0

        RowLayout {
            objectName: "dictionaryRow"
            Accessible.role: Accessible.ListItem
            Accessible.name: entry.isCustom ? entry.phraseText : entry.phraseText + "，自动提取"
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 18
            Layout.bottomMargin: 18
            spacing: 10

            TavroSymbol {
                objectName: entry.isCustom ? "customBulb" : "learnedBulb"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                name: "lightbulb"
                pointSize: 19
                color: entry.isCustom ? TavroTheme.brandDeep : TavroTheme.lightNeutralGlyph
            }
            Text {
                Layout.leftMargin: 2
                Layout.fillWidth: true
                text: entry.phraseText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: AppBrandFont.font(18)
                color: TavroTheme.coolSupport
            }
            DictionaryRowButton {
                objectName: "editWord"
                systemName: "pencil"
                text: "编辑"
                onClicked: rows.editRequested(entry.wordId)
            }
            DictionaryRowButton {
                objectName: "deleteWord"
                systemName: "trash"
                text: "删除"
                destructive: true
                onClicked: rows.deleteRequested(entry.wordId)
            }
        }
        Rectangle {
            objectName: "dictionaryDivider"
            visible: entry.index < rows.count - 1
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The history page: the newest transcriptions in one card, each with its time and one button
// that copies the text, or retries a failure whose recording is kept.
ScrollPage {
    id: page

    required property HistoryPageModel viewModel

    ShellPage {
        width: page.width
        title: "历史"
        subtitle: "最近20条语音输入"

        Card {
            objectName: "historyCard"
            spacing: 0
            Accessible.role: Accessible.List
            Accessible.name: "最近20条语音输入"

            TavroLabel {
                objectName: "historyEmpty"
                visible: historyRows.count === 0
                text: "暂无历史"
                textFormat: Text.PlainText
                font: AppBrandFont.font(15)
                color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
            }
            Repeater {
                id: historyRows
                model: page.viewModel.rows
                delegate: ColumnLayout {
                    id: entry
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0

                    HistoryRow {
                        Layout.fillWidth: true
                        Layout.topMargin: 16
                        Layout.bottomMargin: 16
                        viewModel: page.viewModel
                        row: entry.modelData
                    }
                    Rectangle {
                        objectName: "historyDivider"
                        visible: entry.index < historyRows.count - 1
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// One transcription: its text (selectable) and time, and the action column with the copy or
// retry button and the "已复制" badge, whose place is always kept. A screen reader meets it as
// one list item named by the text and the time, with the button inside.
RowLayout {
    id: historyRow

    required property HistoryPageModel viewModel
    required property var row

    readonly property bool retryable: row.retryable
    readonly property color textColor: retryable
        ? (TavroTheme.dark ? TavroTheme.darkDestructiveText : TavroTheme.lightDestructiveText)
        : TavroTheme.coolSupport

    objectName: "historyRow"
    spacing: 14
    Accessible.role: Accessible.ListItem
    Accessible.name: historyRow.row.text + "，" + historyRow.row.dateText

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 6

        TextEdit {
            objectName: "historyText"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: historyRow.row.text
            font: AppBrandFont.font(17)
            color: historyRow.textColor
            selectionColor: TavroTheme.withOpacity(TavroTheme.primaryAccent, 0.3)
            selectedTextColor: historyRow.textColor
        }
        Text {
            text: historyRow.row.dateText
            textFormat: Text.PlainText
            font: AppBrandFont.font(13)
            color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
        }
    }

    Column {
        Layout.preferredWidth: 54
        Layout.alignment: Qt.AlignTop
        spacing: 2

        T.Button {
            id: action
            objectName: "historyAction"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 42
            implicitHeight: 42
            padding: 0
            enabled: historyRow.viewModel.retryingItemID !== historyRow.row.id
                     && !historyRow.row.retrying
            containmentMask: hitShape
            Accessible.name: historyRow.row.retrying ? "重试中"
                                                     : (historyRow.retryable ? "重试" : "复制")
            onClicked: historyRow.viewModel.activate(historyRow.row.id)

            contentItem: Item {
                TavroSymbol {
                    anchors.centerIn: parent
                    name: historyRow.retryable || historyRow.row.retrying ? "arrow.clockwise"
                                                                          : "doc.on.doc"
                    pointSize: 15
                    color: historyRow.textColor
                    opacity: action.enabled || historyRow.row.retrying ? 1 : TavroTheme.disabledOpacity
                    // A retry in progress turns the symbol, as a small progress indicator.
                    RotationAnimator on rotation {
                        running: historyRow.row.retrying
                        loops: Animation.Infinite
                        from: 0
                        to: 360
                        duration: 900
                    }
                }
            }
            TavroShape {
                id: hitShape
                anchors.fill: parent
                radius: 12
                fillColor: "transparent"
                strokeColor: "transparent"
            }
        }
        TavroLabel {
            objectName: "copiedBadge"
            Accessible.ignored: opacity === 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: "已复制"
            textFormat: Text.PlainText
            font: AppBrandFont.font(12)
            color: TavroTheme.brandDeep
            opacity: !historyRow.retryable && historyRow.viewModel.copiedItemID === historyRow.row.id
                     ? 1 : 0
            Behavior on opacity {
                NumberAnimation {
                    duration: 180
                    easing.type: Easing.InOutQuad
                }
            }
        }
    }
}

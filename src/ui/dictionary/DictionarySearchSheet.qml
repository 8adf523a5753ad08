import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The dictionary's search sheet over the main window: the query box and "关闭", then the words
// whose term contains the query, in the page's order, each with edit and delete. It shows
// nothing until something is typed; the query lives in the model, so it survives the sheet.
// Escape dismisses it as the other sheets do, keeping the query (only "关闭" empties it).
TavroModal {
    id: sheet

    required property DictionaryPageModel viewModel
    readonly property bool hasResults: viewModel.searchList.count > 0

    anchors.fill: parent
    Accessible.name: "搜索词条"
    onDismissed: sheet.viewModel.showSearchSheet = false

    // Modal: the window behind takes no clicks, and a click beside the sheet does not close it.
    Rectangle {
        anchors.fill: parent
        color: TavroTheme.lightScrim
        MouseArea {
            anchors.fill: parent
        }
    }

    Item {
        id: panel
        objectName: "searchSheet"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 48
        width: Math.max(520, Math.min(640, sheet.width - 96))
        height: Math.max(sheet.hasResults ? 220 : 86, column.implicitHeight)

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 14
            fillColor: TavroTheme.canvas
            strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
            shadowColor: TavroTheme.lightModalShadow
            shadowRadius: 18
            shadowOffsetY: 8
        }
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 14
                Layout.bottomMargin: 14
                spacing: 10

                Item {
                    Layout.fillWidth: true
                    implicitHeight: searchRow.implicitHeight + 16

                    TavroShape {
                        anchors.fill: parent
                        radius: 10
                        fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
                        strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
                    }
                    RowLayout {
                        id: searchRow
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 8

                        TavroSymbol {
                            name: "magnifyingglass"
                            pointSize: 14
                            color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
                        }
                        TextInput {
                            id: query
                            objectName: "searchField"
                            Accessible.role: Accessible.EditableText
                            Accessible.name: "搜索词条"
                            Accessible.searchEdit: true
                            Layout.fillWidth: true
                            activeFocusOnTab: true
                            clip: true
                            font: AppBrandFont.font(15)
                            color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
                            selectionColor: TavroTheme.withOpacity(TavroTheme.primaryAccent, 0.3)
                            Component.onCompleted: text = sheet.viewModel.searchText
                            onTextChanged: {
                                if (text !== sheet.viewModel.searchText)
                                    sheet.viewModel.searchText = text
                            }
                            Connections {
                                target: sheet.viewModel
                                function onSearchTextChanged() {
                                    if (query.text !== sheet.viewModel.searchText)
                                        query.text = sheet.viewModel.searchText
                                }
                            }
                            Text {
                                anchors.fill: parent
                                visible: query.text.length === 0
                                text: "搜索词条"
                                textFormat: Text.PlainText
                                font: query.font
                                color: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                                       : TavroTheme.lightSecondaryText
                            }
                        }
                    }
                }
                T.Button {
                    id: closeButton
                    objectName: "closeSearch"
                    text: "关闭"
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    bottomPadding: 8
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    opacity: down ? 0.72 : 1
                    onClicked: sheet.viewModel.closeSearch()
                    background: TavroShape {
                        radius: 10
                        fillColor: TavroTheme.withOpacity(TavroTheme.lightHighlight, 0.55)
                        strokeColor: "transparent"
                    }
                    contentItem: Text {
                        text: closeButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: TavroTheme.brandDeep
                    }
                }
            }

            ListView {
                id: results
                objectName: "searchResults"
                Accessible.role: Accessible.List
                Accessible.name: "搜索结果"
                visible: sheet.hasResults
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(360, contentHeight + bottomMargin)
                clip: true
                spacing: 10
                bottomMargin: 20
                boundsBehavior: Flickable.StopAtBounds
                currentIndex: -1
                model: sheet.viewModel.searchList

                delegate: Item {
                    id: result
                    objectName: "searchRow"
                    Accessible.role: Accessible.ListItem
                    Accessible.name: result.phraseText
                    required property string wordId
                    required property string phraseText
                    width: ListView.view.width
                    implicitHeight: resultRow.implicitHeight + 28

                    TavroShape {
                        x: 20
                        width: parent.width - 40
                        height: parent.height
                        radius: 14
                        fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
                        strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
                    }
                    RowLayout {
                        id: resultRow
                        x: 34
                        y: 14
                        width: parent.width - 68
                        spacing: 10

                        Text {
                            Layout.fillWidth: true
                            text: result.phraseText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: AppBrandFont.font(18)
                            color: TavroTheme.dark ? TavroTheme.darkPrimaryText
                                                   : TavroTheme.lightPrimaryText
                        }
                        DictionaryRowButton {
                            objectName: "searchEditWord"
                            systemName: "pencil"
                            text: "编辑"
                            onClicked: sheet.viewModel.editFromSearch(result.wordId)
                        }
                        DictionaryRowButton {
                            objectName: "searchDeleteWord"
                            systemName: "trash"
                            text: "删除"
                            destructive: true
                            onClicked: sheet.viewModel.deleteEntry(result.wordId)
                        }
                    }
                }
                T.ScrollBar.vertical: T.ScrollBar {
                    policy: T.ScrollBar.AlwaysOn
                    implicitWidth: 10
                    padding: 2
                    contentItem: Rectangle {
                        implicitWidth: 6
                        radius: 3
                        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.28)
                    }
                }
            }
        }
    }
}

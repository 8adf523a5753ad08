import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The phone-style memory search: a floating panel with the field (focused when it appears) and
// a close button, then the results separated by dividers. Edit and close ask the page; delete
// keeps the panel and its query.
MemoryFloatingPanel {
    id: view

    required property FavoriteShortcutSearch search

    signal closeRequested()
    signal editRequested(string id)
    signal removeRequested(string id)

    cornerRadius: 22
    padding: 14
    shadowRadius: 22
    shadowOffsetY: 10
    Component.onCompleted: queryInput.forceActiveFocus()

    ColumnLayout {
        width: parent.width
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            TavroInputSurface {
                Layout.fillWidth: true
                cornerRadius: 14
                horizontalPadding: 14
                verticalPadding: 12
                RowLayout {
                    anchors.fill: parent
                    spacing: 10
                    TavroSymbol {
                        name: "magnifyingglass"
                        pointSize: 18
                        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
                    }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: queryInput.implicitHeight
                        TavroLabel {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: queryInput.length === 0 && queryInput.preeditText.length === 0
                            text: "搜索记忆"
                            Accessible.ignored: true // the field's name
                            font: queryInput.font
                            color: TavroTheme.dark ? TavroTheme.withOpacity(TavroTheme.darkSecondaryText, 0.36)
                                                   : TavroTheme.withOpacity(TavroTheme.lightSecondaryText, 0.3)
                        }
                        TextInput {
                            id: queryInput
                            objectName: "queryField"
                            activeFocusOnTab: true
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            clip: true
                            font: BrandFont.font(16)
                            color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
                            selectionColor: TavroTheme.primaryAccent
                            text: (view.search ? view.search.query : "")
                            onTextChanged: if (view.search) view.search.query = text
                            Accessible.role: Accessible.EditableText
                            Accessible.name: "搜索记忆"
                            Accessible.editable: true
                            Accessible.searchEdit: true
                        }
                    }
                }
            }
            TavroIconButton {
                objectName: "closeSearchButton"
                systemName: "xmark"
                text: "关闭"
                role: TavroControlRole.Primary
                size: 46
                iconSize: 15
                cornerRadius: 14
                onClicked: view.closeRequested()
            }
        }

        Flickable {
            objectName: "searchResults"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(300, resultColumn.implicitHeight)
            visible: (view.search ? view.search.results : []).length > 0
            clip: true
            contentWidth: width
            contentHeight: resultColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: resultColumn
                width: parent.width
                spacing: 0

                Repeater {
                    id: results
                    model: (view.search ? view.search.results : [])
                    delegate: Column {
                        id: entry
                        required property var modelData
                        required property int index
                        width: resultColumn.width

                        RowLayout {
                            objectName: "searchResult"
                            width: parent.width
                            spacing: 10
                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.topMargin: 12
                                Layout.bottomMargin: 12
                                spacing: 4
                                TavroLabel {
                                    Layout.fillWidth: true
                                    text: entry.modelData.title
                                    textFormat: Text.PlainText
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    font: BrandFont.font(16)
                                    color: TavroTheme.withOpacity(TavroTheme.coolSupport, entry.modelData.enabled ? 1 : 0.48)
                                }
                                TavroLabel {
                                    Layout.fillWidth: true
                                    text: entry.modelData.content
                                    textFormat: Text.PlainText
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    font: BrandFont.font(12)
                                    color: TavroTheme.withOpacity(TavroTheme.coolSupport, entry.modelData.enabled ? 0.68 : 0.42)
                                }
                            }
                            TavroIconButton {
                                objectName: "searchEditButton"
                                systemName: "pencil"
                                text: "编辑"
                                role: TavroControlRole.Edit
                                size: 34
                                opacity: entry.modelData.enabled ? 1 : 0.72
                                onClicked: view.editRequested(entry.modelData.id)
                            }
                            TavroIconButton {
                                objectName: "searchDeleteButton"
                                systemName: "trash"
                                text: "删除"
                                role: TavroControlRole.Destructive
                                size: 34
                                onClicked: view.removeRequested(entry.modelData.id)
                            }
                        }
                        Rectangle {
                            width: parent.width
                            height: 1
                            visible: entry.index < results.count - 1
                            color: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
                        }
                    }
                }
            }
        }
    }
}

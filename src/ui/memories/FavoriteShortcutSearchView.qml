import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The desktop memory search, the content of the search sheet: the field and "关闭", then the
// memories whose title or content holds the query, each with edit and delete. Edit closes the
// sheet before the page opens the editor; delete keeps the sheet and its query.
ColumnLayout {
    id: view

    required property FavoriteShortcutSearch search
    readonly property bool hasResults: (view.search ? view.search.results : []).length > 0

    signal closeRequested()
    signal editRequested(string id)
    signal removeRequested(string id)

    implicitWidth: 520
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 14
        Layout.bottomMargin: 14
        spacing: 10

        TavroInputSurface {
            Layout.fillWidth: true
            cornerRadius: 10
            horizontalPadding: 12
            verticalPadding: 8
            RowLayout {
                anchors.fill: parent
                spacing: 8
                TavroSymbol {
                    name: "magnifyingglass"
                    pointSize: 14
                    color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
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
                        font: AppBrandFont.font(14)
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
        TavroButton {
            objectName: "closeSearchButton"
            text: "关闭"
            onClicked: {
                if (view.search)
                    view.search.query = ""
                view.closeRequested()
            }
        }
    }

    Flickable {
        objectName: "searchResults"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(360, resultColumn.implicitHeight + 20)
        Layout.minimumHeight: view.hasResults ? 220 - 62 : 0
        visible: view.hasResults
        clip: true
        contentWidth: width
        contentHeight: resultColumn.implicitHeight + 20
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: resultColumn
            x: 20
            width: parent.width - 40
            spacing: 10

            Repeater {
                model: (view.search ? view.search.results : [])
                delegate: TavroPanelSurface {
                    id: resultRow
                    required property var modelData
                    objectName: "searchResult"
                    width: resultColumn.width
                    cornerRadius: 14
                    strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
                    padding: 14
                    opacity: modelData.enabled ? 1 : 0.72

                    RowLayout {
                        anchors.fill: parent
                        spacing: 10
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            TavroLabel {
                                Layout.fillWidth: true
                                text: resultRow.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: AppBrandFont.font(18)
                                color: resultRow.modelData.enabled
                                       ? (TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText)
                                       : TavroTheme.withOpacity(TavroTheme.coolSupport, 0.48)
                            }
                            TavroLabel {
                                Layout.fillWidth: true
                                text: resultRow.modelData.content
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                font: AppBrandFont.font(15)
                                color: resultRow.modelData.enabled
                                       ? (TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText)
                                       : TavroTheme.withOpacity(TavroTheme.coolSupport, 0.42)
                            }
                        }
                        TavroIconButton {
                            objectName: "searchEditButton"
                            systemName: "pencil"
                            text: "编辑"
                            role: TavroControlRole.Edit
                            size: 36
                            onClicked: view.editRequested(resultRow.modelData.id)
                        }
                        TavroIconButton {
                            objectName: "searchDeleteButton"
                            systemName: "trash"
                            text: "删除"
                            role: TavroControlRole.Destructive
                            size: 36
                            onClicked: view.removeRequested(resultRow.modelData.id)
                        }
                    }
                }
            }
        }
    }
}

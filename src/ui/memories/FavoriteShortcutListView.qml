import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The memory page "记忆" in one of four layouts (`displayMode`): "windowPage" (the main window's
// page), "standalone", "cardContent" (a bare block for another card) and "phonePage" (phone-style,
// with floating panels instead of sheets). A fresh view model each time the page is made.
Item {
    id: page

    property string displayMode: "windowPage"
    property FavoriteShortcutListViewModel viewModel: FavoriteShortcutListViewModel {}
    // What the sheets and panels cover: the window's layer for sheets where the page has a window
    // around it (they are modal over the whole window), else the page.
    property Item sheetParent: page

    readonly property bool windowPage: displayMode === "windowPage"
    readonly property bool cardContent: displayMode === "cardContent"
    readonly property bool phonePage: displayMode === "phonePage"
    readonly property bool standalone: displayMode === "standalone"
    readonly property bool largeTexts: windowPage || cardContent
    readonly property real framePadding: windowPage ? 64 : 20

    implicitWidth: cardContent ? cardBody.implicitWidth : (phonePage ? 390 : 896)
    implicitHeight: cardContent ? cardBody.implicitHeight : (phonePage ? 844 : 760)

    // What scrolls the rows into view: the page's own scroller, or for the bare block whatever
    // scrolls the page it is embedded in (nothing: every row is built).
    property Flickable embeddingScroller: null
    readonly property Flickable rowScroller: cardContent ? embeddingScroller : scroller

    Component.onCompleted: {
        for (let item = page.parent; item; item = item.parent) {
            if (item.contentItem !== undefined && item.contentY !== undefined
                    && item.flickableDirection !== undefined) {
                embeddingScroller = item
                break
            }
        }
        viewModel.appear()
    }

    // ---- frame
    ScrollPage {
        id: scroller
        objectName: "memoryScroller"
        anchors.fill: parent
        visible: !page.cardContent

        Item {
            width: scroller.width
            implicitHeight: column.implicitHeight + (page.windowPage ? 54 * 2 : 40)
            height: implicitHeight

            ColumnLayout {
                id: column
                x: page.framePadding
                y: page.windowPage ? 54 : 20
                width: page.windowPage ? Math.max(0, Math.min(980, scroller.width - 64 - 44))
                                    : Math.max(0, scroller.width - 40)
                spacing: page.windowPage ? 32 : 16

                // Header: title block, then the add and search actions level with its bottom.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 18
                    ColumnLayout {
                        Layout.alignment: Qt.AlignBottom
                        spacing: page.windowPage ? 12 : 8
                        TavroLabel {
                            objectName: "pageTitle"
                            text: "记忆"
                            font: page.windowPage ? AppBrandFont.font(40)
                                               : BrandFont.font(page.phonePage ? 40 : 34)
                            color: TavroTheme.coolSupport
                        }
                        TavroLabel {
                            text: "管理常用信息和通讯录"
                            font: page.windowPage ? AppBrandFont.font(18)
                                               : BrandFont.font(page.phonePage ? 18 : 16)
                            color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
                        }
                        TavroLabel {
                            objectName: "syncError"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: page.viewModel.syncError
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font: BrandFont.font(12)
                            color: TavroTheme.dark ? TavroTheme.darkDestructiveText
                                                   : TavroTheme.lightDestructiveText
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Row {
                        Layout.alignment: Qt.AlignBottom
                        Layout.bottomMargin: 2
                        spacing: 8
                        HeaderIconButton {
                            objectName: "addMemoryButton"
                            systemName: "plus"
                            text: "新增记忆"
                            implicitWidth: page.windowPage ? 42 : 36
                            implicitHeight: implicitWidth
                            onClicked: page.viewModel.add()
                        }
                        HeaderIconButton {
                            objectName: "searchMemoryButton"
                            systemName: "magnifyingglass"
                            text: "搜索记忆"
                            implicitWidth: page.windowPage ? 42 : 36
                            implicitHeight: implicitWidth
                            onClicked: page.viewModel.openSearch()
                        }
                    }
                }

                // The card: the page's own in windowPage (light-named tokens in both appearances),
                // the design system's card elsewhere.
                Item {
                    id: card
                    readonly property real inset: page.windowPage ? 26 : 20
                    Layout.fillWidth: true
                    implicitHeight: cardBody.implicitHeight + inset * 2
                    TavroShape {
                        anchors.fill: parent
                        anchors.margins: -bleed
                        radius: page.windowPage ? 22 : 16
                        fillColor: page.windowPage || !TavroTheme.dark ? TavroTheme.lightPanel : TavroTheme.darkPanel
                        strokeColor: page.windowPage || !TavroTheme.dark ? TavroTheme.lightHairline : TavroTheme.darkHairline
                        shadowColor: page.windowPage || !TavroTheme.dark ? TavroTheme.lightCardShadow : TavroTheme.darkCardShadow
                        shadowRadius: 7
                        shadowOffsetY: 2
                    }
                    Item {
                        id: cardHolder
                        anchors.fill: parent
                        anchors.margins: card.inset
                    }
                }
            }
        }
    }

    // ---- card content: the contacts row, then the rows or the empty text
    ColumnLayout {
        id: cardBody
        objectName: "memoryCardContent"
        parent: page.cardContent ? page : cardHolder
        width: parent.width
        spacing: 12

        MemoryContactsRow {
            Layout.fillWidth: true
            viewModel: page.viewModel
            displayMode: page.displayMode
        }
        TavroLabel {
            objectName: "emptyText"
            Layout.topMargin: page.cardContent ? 18 : 0
            Layout.bottomMargin: page.cardContent ? 18 : 0
            visible: page.viewModel.rows.length === 0
            text: "还没有记忆"
            font: page.largeTexts ? AppBrandFont.font(15) : BrandFont.font(12)
            color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.68)
        }
        Item {
            Layout.fillWidth: true
            visible: page.viewModel.rows.length > 0
            implicitHeight: rowList.implicitHeight
            implicitWidth: rowList.implicitWidth

            TavroShape {
                anchors.fill: parent
                visible: page.standalone
                radius: 18
                fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
                strokeColor: "transparent"
            }
            MemoryRowList {
                id: rowList
                width: parent.width
                model: page.viewModel.rows
                displayMode: page.displayMode
                scroller: page.rowScroller
                onEditRequested: id => page.viewModel.edit(id)
                onRemoveRequested: id => page.viewModel.remove(id)
            }
        }
    }

    // ---- sheets (every layout but the phone-style one)
    Loader {
        objectName: "editorSheet"
        parent: page.sheetParent
        anchors.fill: parent
        z: 1000
        active: !page.phonePage && page.viewModel.editor !== null
        sourceComponent: MemorySheet {
            minimumHeight: 420
            Accessible.name: page.viewModel.editor ? page.viewModel.editor.title : ""
            onDismissed: page.viewModel.closeEditor()
            FavoriteShortcutEditorView {
                width: Math.max(implicitWidth, 520)
                height: Math.max(implicitHeight, 420)
                editor: page.viewModel.editor
            }
        }
    }
    Loader {
        objectName: "searchSheet"
        parent: page.sheetParent
        anchors.fill: parent
        z: 1000
        active: !page.phonePage && page.viewModel.search !== null && page.viewModel.editor === null
        sourceComponent: MemorySheet {
            minimumHeight: page.viewModel.search && page.viewModel.search.results.length > 0 ? 220 : 86
            Accessible.name: "搜索记忆"
            onDismissed: page.viewModel.closeSearch()
            FavoriteShortcutSearchView {
                width: 520
                search: page.viewModel.search
                onCloseRequested: page.viewModel.closeSearch()
                onEditRequested: id => {
                    page.viewModel.closeSearch()
                    page.viewModel.edit(id)
                }
                onRemoveRequested: id => page.viewModel.remove(id)
            }
        }
    }

    // ---- phone-style floating overlays: the editor before the search
    Loader {
        objectName: "floatingOverlay"
        parent: page.sheetParent
        anchors.fill: parent
        z: 1000
        active: page.phonePage && (page.viewModel.editor !== null || page.viewModel.search !== null)
        sourceComponent: MemoryFloatingOverlay {
            Accessible.name: page.viewModel.editor ? page.viewModel.editor.title : "搜索记忆"
            onDismissed: {
                if (page.viewModel.editor !== null)
                    page.viewModel.closeEditor()
                else
                    page.viewModel.closeSearch()
            }
            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(360, parent.width)
                sourceComponent: page.viewModel.editor !== null ? mobileEditor : mobileSearch
            }
        }
    }
    Component {
        id: mobileEditor
        FavoriteShortcutMobileEditorView {
            editor: page.viewModel.editor
        }
    }
    Component {
        id: mobileSearch
        FavoriteShortcutMobileSearchView {
            search: page.viewModel.search
            onCloseRequested: page.viewModel.closeSearch()
            onEditRequested: id => page.viewModel.editFromSearch(id)
            onRemoveRequested: id => page.viewModel.remove(id)
        }
    }

    // ---- contacts: the consent question and the refresh outcome
    Loader {
        objectName: "contactsConsent"
        parent: page.sheetParent
        anchors.fill: parent
        z: 1001
        active: page.viewModel.contactsConsentPending
        sourceComponent: ContactsConsentPanel {
            onAnswered: granted => page.viewModel.answerContactsConsent(granted)
            onDismissed: page.viewModel.dismissContactsConsent()
        }
    }
    Loader {
        objectName: "contactRefreshOverlay"
        parent: page.sheetParent
        anchors.fill: parent
        z: 1002
        active: page.viewModel.contactRefreshAlert.id !== undefined
        sourceComponent: ContactRefreshResultPanel {
            title: page.viewModel.contactRefreshAlert.title ?? ""
            message: page.viewModel.contactRefreshAlert.message ?? ""
            onDismissed: page.viewModel.dismissContactRefreshAlert()
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The contacts row at the top of the memory card: "接入通讯录", the refresh button while contacts
// are on, and the switch, which asks the page rather than flipping by itself.
Item {
    id: row

    required property FavoriteShortcutListViewModel viewModel
    property string displayMode: "windowPage"
    readonly property bool largeTexts: displayMode === "windowPage" || displayMode === "cardContent"
    readonly property real sidePadding: largeTexts ? 4 : 14
    readonly property real verticalPadding: largeTexts ? 18 : 12

    implicitHeight: layout.implicitHeight + verticalPadding * 2
    implicitWidth: layout.implicitWidth + sidePadding * 2

    TavroShape {
        anchors.fill: parent
        visible: row.displayMode === "standalone"
        radius: 14
        fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
        strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: row.sidePadding
        anchors.rightMargin: row.sidePadding
        anchors.topMargin: row.verticalPadding
        anchors.bottomMargin: row.verticalPadding
        spacing: 12

        Item {
            implicitWidth: 28
            implicitHeight: 28
            TavroSymbol {
                anchors.centerIn: parent
                name: "person.crop.circle"
                pointSize: row.displayMode === "cardContent" ? 19 : 16
                color: TavroTheme.coolSupport
            }
        }
        TavroLabel {
            text: "接入通讯录"
            font: row.largeTexts ? AppBrandFont.font(18) : BrandFont.font(16)
            color: TavroTheme.coolSupport
        }
        Item {
            Layout.fillWidth: true
        }
        T.Button {
            id: refreshButton
            objectName: "refreshContactsButton"
            visible: row.viewModel.contactsEnabled
            enabled: !row.viewModel.isUpdatingContactsAccess && !row.viewModel.isRefreshingContacts
            implicitWidth: 28
            implicitHeight: 28
            padding: 0
            Accessible.name: "刷新通讯录"
            onClicked: row.viewModel.refreshContacts()
            contentItem: Item {
                TavroSymbol {
                    anchors.centerIn: parent
                    name: "arrow.clockwise"
                    pointSize: 13
                    color: TavroTheme.withOpacity(TavroTheme.coolSupport,
                                                  row.viewModel.isRefreshingContacts ? 0.42 : 1)
                }
            }
        }
        SettingsSwitch {
            id: contactsSwitch
            objectName: "contactsSwitch"
            text: "接入通讯录"
            enabled: !row.viewModel.isUpdatingContactsAccess
            checked: row.viewModel.contactsEnabled
            onToggled: {
                const wanted = checked
                // The switch follows the page's state, not the click.
                checked = Qt.binding(() => row.viewModel.contactsEnabled)
                row.viewModel.setContactsEnabled(wanted)
            }
        }
    }
}

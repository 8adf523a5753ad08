import QtQuick
import QtQuick.Layouts
import Tavro

// One listed memory: its title and one line of its content, then edit and delete. A disabled
// memory is dimmed and sits on a rounded key-coloured background.
Item {
    id: row

    property string title
    property string content
    property bool memoryEnabled: true
    property string displayMode: "windowPage"
    readonly property bool largeTexts: displayMode === "windowPage" || displayMode === "cardContent"

    signal editRequested()
    signal removeRequested()

    implicitHeight: layout.implicitHeight
    implicitWidth: layout.implicitWidth
    Accessible.role: Accessible.ListItem
    Accessible.name: row.title + "，" + row.content + (row.memoryEnabled ? "" : "，已停用")

    TavroShape {
        anchors.fill: parent
        visible: !row.memoryEnabled
        radius: 12
        fillColor: TavroTheme.withOpacity(TavroTheme.dark ? TavroTheme.darkKey : TavroTheme.lightKey, 0.72)
        strokeColor: "transparent"
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: row.largeTexts ? 4 : 0
        anchors.rightMargin: row.largeTexts ? 4 : 0
        spacing: 10

        ColumnLayout {
            readonly property real sidePadding: row.displayMode === "windowPage" ? 0 : (row.displayMode === "cardContent" ? 10 : 14)
            readonly property real verticalPadding: row.displayMode === "windowPage" ? 20 : (row.displayMode === "cardContent" ? 18 : 12)
            Layout.fillWidth: true
            Layout.leftMargin: sidePadding
            Layout.rightMargin: sidePadding
            Layout.topMargin: verticalPadding
            Layout.bottomMargin: verticalPadding
            spacing: 4
            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: row.largeTexts ? AppBrandFont.font(18) : BrandFont.font(16)
                color: TavroTheme.withOpacity(TavroTheme.coolSupport, row.memoryEnabled ? 1 : 0.48)
            }
            Text {
                objectName: "rowContent"
                Layout.fillWidth: true
                text: row.content
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: row.largeTexts ? AppBrandFont.font(15) : BrandFont.font(12)
                color: TavroTheme.withOpacity(TavroTheme.coolSupport, row.memoryEnabled ? 0.68 : 0.42)
            }
        }
        TavroIconButton {
            objectName: "editButton"
            systemName: "pencil"
            text: "编辑"
            role: TavroControlRole.Edit
            size: 36
            iconSize: 13
            opacity: row.memoryEnabled ? 1 : 0.72
            onClicked: row.editRequested()
        }
        TavroIconButton {
            objectName: "deleteButton"
            Layout.rightMargin: row.largeTexts ? 0 : 8
            systemName: "trash"
            text: "删除"
            role: TavroControlRole.Destructive
            size: 36
            iconSize: 13
            onClicked: row.removeRequested()
        }
    }
}

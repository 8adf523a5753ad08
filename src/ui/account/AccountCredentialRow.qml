import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro

// One credential of the signed-in account sheet: the bound value as a read-only line (the value
// selectable), or, while unbound, a button that opens the binding form for it.
Item {
    id: row

    property string title
    property string value
    signal bindRequested()

    Layout.fillWidth: true
    implicitHeight: value.length > 0 ? info.implicitHeight + 4 : unbound.implicitHeight

    readonly property color secondaryText: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                                           : TavroTheme.lightSecondaryText

    RowLayout {
        id: info
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: row.value.length > 0
        TavroLabel {
            text: row.title
            textFormat: Text.PlainText
            font: AppBrandFont.font(14)
            color: row.secondaryText
        }
        Item {
            Layout.fillWidth: true
        }
        TextEdit {
            objectName: "credentialValue"
            text: row.value
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            font: AppBrandFont.font(14)
            color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
            selectionColor: TavroTheme.primaryAccent
        }
    }
    T.AbstractButton {
        id: unbound
        objectName: "unboundCredential"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: row.value.length === 0
        topPadding: 8
        bottomPadding: 8
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        Accessible.role: Accessible.Button
        Accessible.name: row.title + "：未绑定"
        onClicked: row.bindRequested()
        contentItem: RowLayout {
            Text {
                text: row.title
                textFormat: Text.PlainText
                font: AppBrandFont.font(14)
                color: row.secondaryText
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                text: "未绑定"
                textFormat: Text.PlainText
                font: AppBrandFont.font(14)
                color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
            }
            TavroSymbol {
                name: "chevron.right"
                pointSize: 12
                color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.42)
            }
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import Tavro

// One permission of the first-run screen: title and explanation (and, while the permission is
// missing, a hint of what to do when the desktop offers no settings to open), and either a check
// mark or the grant and settings buttons.
Item {
    id: row

    property string title
    property string subtitle
    property string hint
    property bool granted: false
    property string actionText: "授权"
    property bool hasSecondaryAction: true
    signal actionTriggered()
    signal secondaryActionTriggered()

    readonly property color primaryText: TavroTheme.dark ? TavroTheme.darkPrimaryText
                                                         : TavroTheme.lightPrimaryText
    readonly property color secondaryText: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                                           : TavroTheme.lightSecondaryText

    implicitWidth: content.implicitWidth + 40
    implicitHeight: content.implicitHeight + 32

    TavroShape {
        anchors.fill: parent
        radius: 28
        fillColor: TavroTheme.lightPermissionRowFill
        strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
    }

    Row {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 16
        anchors.bottomMargin: 16
        spacing: 14

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - trailing.width - parent.spacing
            spacing: 8
            TavroLabel {
                text: row.title
                textFormat: Text.PlainText
                font: AppBrandFont.font(20)
                color: row.primaryText
            }
            TavroLabel {
                width: parent.width
                text: row.subtitle
                textFormat: Text.PlainText
                font: AppBrandFont.font(13)
                color: row.secondaryText
                elide: Text.ElideRight
            }
            TavroLabel {
                objectName: "permissionHint"
                width: parent.width
                visible: text.length > 0 && !row.granted
                text: row.hint
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: AppBrandFont.font(13)
                color: TavroTheme.dark ? TavroTheme.darkDestructiveText
                                       : TavroTheme.lightDestructiveText
            }
        }

        Item {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            width: row.granted ? check.width : buttons.width
            height: row.granted ? check.height : buttons.height

            TavroSymbol {
                id: check
                objectName: "grantedMark"
                visible: row.granted
                name: "checkmark.circle.fill"
                pointSize: 24
                color: TavroTheme.primaryAccent
            }

            Row {
                id: buttons
                visible: !row.granted
                spacing: 10

                PermissionButton {
                    objectName: "grantButton"
                    text: row.actionText
                    fill: TavroTheme.subtleFill
                    onClicked: row.actionTriggered()
                }
                PermissionButton {
                    objectName: "settingsButton"
                    visible: row.hasSecondaryAction
                    text: "设置"
                    fill: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
                    onClicked: row.secondaryActionTriggered()
                }
            }
        }
    }
}

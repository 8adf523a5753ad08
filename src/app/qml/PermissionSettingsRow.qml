import QtQuick
import QtQuick.Templates as T
import Tavro

// One row of the permissions card: the status symbol, the name and a pill (by default "授权" while
// missing, "设置" once granted). The whole row is the button.
T.Button {
    id: control

    property string title
    property bool granted: false
    property string grantedStatus: "已授权"
    property string missingStatus: "未授权"
    property string missingAction: "授权"

    readonly property color textColor: TavroTheme.dark ? TavroTheme.darkPrimaryText
                                                       : TavroTheme.coolSupport

    implicitWidth: 320
    implicitHeight: Math.max(symbol.implicitHeight, pill.implicitHeight) + 16
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true
    Accessible.name: control.title + "：" + (control.granted ? control.grantedStatus + "，设置"
                                                             : control.missingStatus + "，"
                                                               + control.missingAction)

    background: TavroShape {
        radius: 10
        fillColor: "transparent"
        strokeColor: "transparent"
    }

    contentItem: Item {
        TavroSymbol {
            id: symbol
            objectName: "statusSymbol"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: control.granted ? "checkmark.circle.fill" : "xmark.circle.fill"
            pointSize: 15
            color: control.granted
                   ? (TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.coolSupport)
                   : (TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText)
        }
        Text {
            anchors.left: symbol.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: control.title
            textFormat: Text.PlainText
            font: AppBrandFont.font(15)
            color: control.textColor
        }
        Item {
            id: pill
            objectName: "pill"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: pillText.implicitWidth + 20
            implicitHeight: pillText.implicitHeight + 12
            width: implicitWidth
            height: implicitHeight
            TavroShape {
                anchors.fill: parent
                radius: 8
                fillColor: TavroTheme.dark ? TavroTheme.lightSelectedFill : TavroTheme.subtleFill
                strokeColor: "transparent"
            }
            Text {
                id: pillText
                objectName: "pillText"
                anchors.centerIn: parent
                text: control.granted ? "设置" : control.missingAction
                textFormat: Text.PlainText
                font: AppBrandFont.font(12)
                color: control.textColor
            }
        }
    }
}

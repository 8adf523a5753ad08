import QtQuick
import Tavro

// The key caps of a shortcut joined by "+"; one label shows one cap.
Row {
    id: row

    property var keys: []
    property font font: AppBrandFont.font(17)

    spacing: 10

    Repeater {
        model: row.keys
        Row {
            required property string modelData
            required property int index
            spacing: 10
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: index > 0
                text: "+"
                font: row.font
                color: TavroTheme.coolSupport
            }
            WorkbenchKeyCap {
                objectName: "keyCap"
                anchors.verticalCenter: parent.verticalCenter
                label: modelData
            }
        }
    }
}

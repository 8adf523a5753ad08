import QtQuick
import QtQuick.Templates as T
import Tavro
import Velliper.App

// The settings page's card "权限": one row per permission; a click anywhere on a row asks for
// the missing permission or opens the settings of a granted one.
TavroCard {
    id: root

    property PermissionsViewModel model: PermissionsViewModel {}

    readonly property color titleColor: TavroTheme.dark ? TavroTheme.darkPrimaryText
                                                        : TavroTheme.coolSupport

    padding: 18
    Component.onCompleted: model.appeared()

    contentItem: Column {
        spacing: 12

        TavroLabel {
            text: "权限"
            textFormat: Text.PlainText
            font: AppBrandFont.font(17)
            color: root.titleColor
        }

        PermissionSettingsRow {
            objectName: "microphoneSettingsRow"
            width: parent.width
            title: "麦克风"
            granted: root.model.micGranted
            grantedStatus: "已检测到输入设备"
            missingStatus: "未检测到输入设备"
            missingAction: "声音设置"
            onClicked: root.model.microphoneRowClicked()
        }
        TavroLabel {
            objectName: "microphoneHint"
            width: parent.width
            visible: text.length > 0
            text: root.model.microphoneHint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppBrandFont.font(13)
            color: TavroTheme.dark ? TavroTheme.darkDestructiveText : TavroTheme.lightDestructiveText
        }
        PermissionSettingsRow {
            objectName: "accessibilitySettingsRow"
            width: parent.width
            title: "辅助功能"
            granted: root.model.accessibilityGranted
            onClicked: root.model.accessibilityRowClicked()
        }
    }
}

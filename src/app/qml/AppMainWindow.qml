import QtQuick
import Tavro
import Velliper.App

// The main window's page until the full window takes its place: the product's name, the
// permissions card, and the first-run screen while a permission is missing.
Rectangle {
    id: root

    property PermissionsViewModel permissions: PermissionsViewModel {}
    property bool onboardingDismissed: false

    implicitWidth: 1180
    implicitHeight: 792
    color: TavroTheme.dark ? TavroTheme.darkCanvas : TavroTheme.macCanvas

    Column {
        x: 48
        y: 40
        width: Math.min(560, root.width - 96)
        spacing: 24

        Text {
            objectName: "mainWindowTitle"
            text: "桥岚输入法"
            textFormat: Text.PlainText
            font: MacBrandFont.font(30)
            color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
        }
        Text {
            width: parent.width
            text: "按下听写键（默认右 Ctrl）开始说话，文字会输入到当前窗口。关闭窗口后，桥岚输入法仍在系统托盘中运行。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: MacBrandFont.font(14)
            color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
        }
        PermissionsSettingsTab {
            width: parent.width
            model: root.permissions
        }
    }

    OnboardingView {
        objectName: "onboarding"
        anchors.fill: parent
        visible: !root.onboardingDismissed && !root.permissions.allGranted
        model: root.permissions
        onClosed: root.onboardingDismissed = true
        onCompleted: {
            root.permissions.appeared()
            if (root.permissions.allGranted)
                root.onboardingDismissed = true
        }
    }
}

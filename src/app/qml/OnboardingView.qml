import QtQuick
import QtQuick.Templates as T
import Tavro
import Velliper.App

// The first-run permission screen: a modal card over a dimmed window asking for the microphone
// and accessibility. It never hides itself: `completed` (the start button, enabled once both are
// granted) and `closed` (the close button) tell the host.
Item {
    id: root

    property PermissionsViewModel model: PermissionsViewModel {}
    signal completed()
    signal closed()

    readonly property color primaryText: TavroTheme.dark ? TavroTheme.darkPrimaryText
                                                         : TavroTheme.lightPrimaryText
    readonly property color secondaryText: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                                           : TavroTheme.lightSecondaryText
    readonly property color hairline: TavroTheme.dark ? TavroTheme.darkHairline
                                                      : TavroTheme.lightHairline

    implicitWidth: 1180
    implicitHeight: 792

    Component.onCompleted: model.appeared()

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.dark ? TavroTheme.darkScrim : TavroTheme.lightScrim
        // The window below takes no clicks while the screen is up.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }

    Item {
        id: card
        objectName: "onboardingCard"
        anchors.centerIn: parent
        width: 640
        height: column.implicitHeight

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 24
            fillColor: TavroTheme.dark ? TavroTheme.darkModalPanel : TavroTheme.lightModalPanel
            strokeColor: root.hairline
            shadowColor: TavroTheme.dark ? TavroTheme.darkModalShadow : TavroTheme.lightModalShadow
            shadowRadius: 24
            shadowOffsetY: 10
        }

        Column {
            id: column
            width: parent.width
            spacing: 16

            Item {
                width: parent.width
                height: 24
                T.Button {
                    objectName: "closeButton"
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.topMargin: 18
                    anchors.rightMargin: 18
                    implicitWidth: 22
                    implicitHeight: 22
                    contentItem: TavroSymbol {
                        name: "xmark.circle.fill"
                        pointSize: 22
                        color: root.secondaryText
                        opacity: 0.72
                    }
                    background: null
                    onClicked: root.closed()
                }
            }

            TavroLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "欢迎使用桥岚输入法"
                textFormat: Text.PlainText
                font: AppBrandFont.font(30)
                color: root.primaryText
            }

            TavroLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                bottomPadding: 2
                text: "开口即成文，落笔自有声"
                textFormat: Text.PlainText
                font: AppBrandFont.font(14)
                color: root.secondaryText
            }

            Column {
                x: 24
                width: parent.width - 48
                topPadding: 4
                spacing: 20

                PermissionRow {
                    objectName: "microphoneRow"
                    width: parent.width
                    title: "麦克风"
                    subtitle: "用于语音输入功能"
                    hint: root.model.microphoneHint
                    granted: root.model.micGranted
                    // Nothing to grant on this desktop: the way to a microphone is the sound
                    // settings, where an input device is chosen.
                    actionText: "声音设置"
                    hasSecondaryAction: false
                    onActionTriggered: root.model.grantMicrophone()
                }
                PermissionRow {
                    objectName: "accessibilityRow"
                    width: parent.width
                    title: "辅助功能"
                    subtitle: "用于在任意应用中使用输入法"
                    granted: root.model.accessibilityGranted
                    onActionTriggered: root.model.grantAccessibility()
                    onSecondaryActionTriggered: root.model.showAccessibilitySettings()
                }
            }

            T.Button {
                id: startButton
                objectName: "startButton"
                x: 24
                width: parent.width - 48
                implicitHeight: 54
                enabled: root.model.allGranted
                contentItem: Text {
                    text: "开始使用"
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(18)
                    color: root.primaryText
                    opacity: startButton.enabled ? 1.0 : 0.48
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: TavroShape {
                    radius: 24
                    fillColor: startButton.enabled ? TavroTheme.subtleFill
                                                   : TavroTheme.lightPrimaryDisabledFill
                    strokeColor: root.hairline
                }
                onClicked: root.completed()
            }

            TavroLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                bottomPadding: 16
                text: "请先授权所有权限以继续"
                textFormat: Text.PlainText
                font: AppBrandFont.font(13)
                color: root.secondaryText
                opacity: 0.72
            }
        }
    }
}

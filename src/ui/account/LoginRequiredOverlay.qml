import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The sign-in panel over the whole main window while nobody is signed in. Its flow is made
// afresh each time the overlay is shown. The backdrop takes every click; the close button and
// the diagnostic link stay usable while a call runs, and so does Escape, which closes it as the
// close button does.
TavroModal {
    id: overlay

    required property HostAppViewModel host
    readonly property AccountFlowModel flow: host.createSignInFlow(overlay)
    readonly property bool busy: flow.busy

    Accessible.name: flow.displayTitle
    onDismissed: overlay.host.closeSignInOverlay()

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.lightScrim
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Item {
        id: panel
        objectName: "signInPanel"
        anchors.centerIn: parent
        width: 420
        height: content.implicitHeight + 48

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: 18
            fillColor: TavroTheme.lightPanel
            strokeColor: TavroTheme.lightHairline
            shadowColor: TavroTheme.lightModalShadow
            shadowRadius: 20
            shadowOffsetY: 8
        }

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 24
            spacing: 14

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 12

                T.AbstractButton {
                    objectName: "closeSignInOverlay"
                    Accessible.name: "关闭"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 24
                    implicitHeight: 24
                    contentItem: TavroSymbol {
                        name: "xmark.circle.fill"
                        pointSize: 20
                        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.42)
                    }
                    onClicked: overlay.host.closeSignInOverlay()
                }
            }
            TavroLabel {
                objectName: "signInTitle"
                Layout.fillWidth: true
                text: overlay.flow.displayTitle
                textFormat: Text.PlainText
                font: AppBrandFont.font(28)
                color: TavroTheme.coolSupport
            }

            // The step's content.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                visible: overlay.flow.step === "identifier"

                AccountTextField {
                    objectName: "identifierField"
                    Layout.fillWidth: true
                    placeholder: "手机号或邮箱"
                    text: overlay.flow.identifier
                    enabled: !overlay.busy
                    onEdited: text => overlay.flow.identifier = text
                }
                AccountActionButton {
                    objectName: "continueButton"
                    Layout.fillWidth: true
                    text: "继续"
                    enabled: !overlay.busy
                    onClicked: overlay.flow.continueFromIdentifier()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                visible: overlay.flow.step === "password"

                SignInIdentifierLabel {
                    flow: overlay.flow
                }
                AccountTextField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholder: "密码"
                    secure: true
                    text: overlay.flow.password
                    enabled: !overlay.busy
                    onEdited: text => overlay.flow.password = text
                    // Return signs in, as "登录" does.
                    onAccepted: {
                        if (passwordLogin.enabled)
                            overlay.flow.passwordLogin()
                    }
                }
                AccountActionButton {
                    id: passwordLogin
                    objectName: "passwordLoginButton"
                    Layout.fillWidth: true
                    text: "登录"
                    drawnEnabled: overlay.flow.canPasswordLoginNow
                    enabled: !overlay.busy && overlay.flow.canPasswordLoginNow
                    onClicked: overlay.flow.passwordLogin()
                }
                RowLayout {
                    Layout.fillWidth: true
                    AccountTextButton {
                        objectName: "backButton"
                        text: "返回"
                        enabled: !overlay.busy
                        onClicked: overlay.flow.resetAuthFlow()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    AccountTextButton {
                        objectName: "forgotPasswordButton"
                        text: "忘记密码？"
                        enabled: !overlay.busy
                        onClicked: overlay.flow.beginResetPassword()
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                visible: overlay.flow.step === "verifyCode"

                SignInIdentifierLabel {
                    flow: overlay.flow
                }
                AccountTextField {
                    objectName: "codeField"
                    Layout.fillWidth: true
                    placeholder: "验证码"
                    text: overlay.flow.code
                    enabled: !overlay.busy
                    onEdited: text => overlay.flow.code = text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    AccountActionButton {
                        objectName: "sendCodeButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: overlay.flow.resendButtonTitle
                        drawnEnabled: overlay.flow.canSendCodeNow
                        enabled: !overlay.busy && overlay.flow.canSendCodeNow
                        onClicked: overlay.flow.sendCode()
                    }
                    AccountActionButton {
                        objectName: "verifyButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "下一步"
                        drawnEnabled: overlay.flow.canVerifyNow
                        enabled: !overlay.busy && overlay.flow.canVerifyNow
                        onClicked: overlay.flow.verifyAndSignIn()
                    }
                }
                AccountTextButton {
                    objectName: "backButton"
                    text: "返回"
                    enabled: !overlay.busy
                    onClicked: overlay.flow.resetAuthFlow()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                visible: overlay.flow.step === "setPassword"

                SignInIdentifierLabel {
                    flow: overlay.flow
                }
                AccountTextField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholder: "密码"
                    secure: true
                    text: overlay.flow.password
                    enabled: !overlay.busy
                    onEdited: text => overlay.flow.password = text
                }
                AccountActionButton {
                    objectName: "setPasswordButton"
                    Layout.fillWidth: true
                    text: "设置密码"
                    drawnEnabled: overlay.flow.canSetPasswordNow
                    enabled: !overlay.busy && overlay.flow.canSetPasswordNow
                    onClicked: overlay.flow.setPasswordAndFinish()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                visible: overlay.flow.step === "resetPassword"

                SignInIdentifierLabel {
                    flow: overlay.flow
                }
                AccountTextField {
                    objectName: "codeField"
                    Layout.fillWidth: true
                    placeholder: "验证码"
                    text: overlay.flow.code
                    enabled: !overlay.busy
                    onEdited: text => overlay.flow.code = text
                }
                AccountTextField {
                    objectName: "newPasswordField"
                    Layout.fillWidth: true
                    placeholder: "新密码"
                    secure: true
                    text: overlay.flow.password
                    enabled: !overlay.busy
                    onEdited: text => overlay.flow.password = text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    AccountActionButton {
                        objectName: "sendCodeButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: overlay.flow.resendButtonTitle
                        drawnEnabled: overlay.flow.canSendCodeNow
                        enabled: !overlay.busy && overlay.flow.canSendCodeNow
                        onClicked: overlay.flow.sendCode()
                    }
                    AccountActionButton {
                        objectName: "resetPasswordButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "重置密码"
                        drawnEnabled: overlay.flow.canResetPasswordNow
                        enabled: !overlay.busy && overlay.flow.canResetPasswordNow
                        onClicked: overlay.flow.resetPassword()
                    }
                }
                AccountTextButton {
                    objectName: "backToPasswordButton"
                    text: "返回登录"
                    enabled: !overlay.busy
                    onClicked: overlay.flow.backToPassword()
                }
            }

            TavroLabel {
                objectName: "overlayStatus"
                Layout.fillWidth: true
                // A failed diagnostic report started here is the host's to tell.
                text: overlay.flow.status.length > 0 ? overlay.flow.status
                                                     : overlay.host.signInOverlayStatus
                // Announced to assistive technology, as an outcome the user waits for.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: text.length > 0
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: AppBrandFont.font(13)
                color: TavroTheme.lightSecondaryText
            }
            AccountTextButton {
                objectName: "signInOverlayReport"
                Layout.topMargin: 2
                text: "登录失败？发送诊断日志"
                textOpacity: 0.62
                underline: true
                onClicked: overlay.host.sendDiagnosticReport(true)
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The account sheet of the settings page: without a profile the sign-in form of the main
// window's flow; with one the bound credentials, the binding form of the row clicked and
// sign-out. It holds no flow logic: every button calls the flow or the section. Escape closes it
// (or the sign-out confirmation over it), as the other sheets do.
TavroModal {
    id: sheet

    required property SettingsAccountSection section
    readonly property MainWindowAccountModel account: section.account
    readonly property AccountFlowModel flow: account.flow
    readonly property bool busy: flow.busy
    readonly property color secondaryText: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                                           : TavroTheme.lightSecondaryText

    Accessible.name: "账户"
    onDismissed: sheet.section.dismissTopmost()

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.dark ? TavroTheme.darkScrim : TavroTheme.lightScrim
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    // The sheet: the card and its margin, on the scrim as the other sheets' cards are (a
    // platform's sheet window has a canvas of its own; drawn here it was a pale square around the
    // rounded card).
    Item {
        objectName: "accountSheet"
        anchors.centerIn: parent
        width: 460 + 56
        height: card.implicitHeight + 56

        TavroShape {
            anchors.fill: card
            anchors.margins: -bleed
            radius: 22
            fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
            strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
            shadowColor: TavroTheme.dark ? TavroTheme.darkModalShadow : TavroTheme.lightModalShadow
            shadowRadius: 20
            shadowOffsetY: 8
        }
        Item {
            id: card
            x: 28
            y: 28
            width: 460
            implicitHeight: column.implicitHeight + 56

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 28
                spacing: 14

                RowLayout {
                    Layout.fillWidth: true
                    TavroLabel {
                        text: "账户"
                        textFormat: Text.PlainText
                        font: AppBrandFont.font(24)
                        color: TavroTheme.coolSupport
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    T.AbstractButton {
                        objectName: "closeAccountSheet"
                        Accessible.name: "关闭"
                        implicitWidth: 42
                        implicitHeight: 42
                        contentItem: Item {
                            TavroSymbol {
                                anchors.centerIn: parent
                                name: "xmark"
                                pointSize: 15
                                color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
                            }
                        }
                        onClicked: sheet.section.showAccountSheet = false
                    }
                }

                // Signed out (or the profile not loaded yet): the sign-in form.
                ColumnLayout {
                    objectName: "signInForm"
                    Layout.fillWidth: true
                    spacing: 12
                    visible: !sheet.account.hasProfile

                    AccountTextField {
                        objectName: "identifierField"
                        Layout.fillWidth: true
                        placeholder: "手机号或邮箱"
                        text: sheet.flow.identifier
                        onEdited: text => sheet.flow.identifier = text
                    }
                    AccountTextField {
                        objectName: "codeField"
                        Layout.fillWidth: true
                        visible: sheet.flow.step === "verifyCode" || sheet.flow.step === "resetPassword"
                        placeholder: "验证码"
                        text: sheet.flow.code
                        onEdited: text => sheet.flow.code = text
                    }
                    AccountTextField {
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        visible: sheet.flow.step === "password" || sheet.flow.step === "setPassword"
                                 || sheet.flow.step === "resetPassword"
                        placeholder: sheet.flow.step === "resetPassword" ? "新密码" : "密码"
                        secure: true
                        text: sheet.flow.password
                        onEdited: text => sheet.flow.password = text
                    }
                    AccountActionButton {
                        objectName: "continueButton"
                        visible: sheet.flow.step === "identifier"
                        sheetLook: true
                        text: "继续"
                        enabled: !sheet.busy
                        onClicked: sheet.flow.continueFromIdentifier()
                    }
                    AccountActionButton {
                        objectName: "passwordLoginButton"
                        visible: sheet.flow.step === "password"
                        sheetLook: true
                        text: "登录"
                        drawnEnabled: sheet.section.passwordValid
                        enabled: drawnEnabled && !sheet.busy
                        onClicked: sheet.flow.passwordLogin()
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: sheet.flow.step === "password"
                        // Both wait while the sign-in runs, as the overlay's do.
                        AccountTextButton {
                            objectName: "backButton"
                            text: "返回"
                            fontSize: 13
                            enabled: !sheet.busy
                            onClicked: sheet.flow.resetAuthFlow()
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        AccountTextButton {
                            objectName: "forgotPasswordButton"
                            text: "忘记密码？"
                            fontSize: 13
                            enabled: !sheet.busy
                            onClicked: sheet.flow.beginResetPassword()
                        }
                    }
                    RowLayout {
                        spacing: 10
                        visible: sheet.flow.step === "verifyCode" || sheet.flow.step === "resetPassword"
                        AccountActionButton {
                            objectName: "sendCodeButton"
                            sheetLook: true
                            text: sheet.flow.resendButtonTitle
                            drawnEnabled: sheet.section.sendCodeValid
                            enabled: drawnEnabled && !sheet.busy
                            onClicked: sheet.flow.sendCode()
                        }
                        AccountActionButton {
                            objectName: "verifyButton"
                            visible: sheet.flow.step === "verifyCode"
                            sheetLook: true
                            text: "下一步"
                            drawnEnabled: sheet.section.verifyValid
                            enabled: drawnEnabled && !sheet.busy
                            onClicked: sheet.flow.verifyAndSignIn()
                        }
                        AccountActionButton {
                            objectName: "resetPasswordButton"
                            visible: sheet.flow.step === "resetPassword"
                            sheetLook: true
                            text: "重置密码"
                            drawnEnabled: sheet.section.resetValid
                            enabled: drawnEnabled && !sheet.busy
                            onClicked: sheet.flow.resetPassword()
                        }
                    }
                    AccountActionButton {
                        objectName: "setPasswordButton"
                        visible: sheet.flow.step === "setPassword"
                        sheetLook: true
                        text: "设置密码"
                        drawnEnabled: sheet.section.passwordValid
                        enabled: drawnEnabled && !sheet.busy
                        onClicked: sheet.flow.setPasswordAndFinish()
                    }
                }

                // Signed in with a profile: the credentials, and the binding form of one.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    visible: sheet.account.hasProfile

                    AccountCredentialRow {
                        objectName: "emailRow"
                        title: "邮箱"
                        value: sheet.account.email
                        onBindRequested: sheet.section.beginBinding("email")
                    }
                    AccountCredentialRow {
                        objectName: "phoneRow"
                        title: "手机号"
                        value: sheet.account.phoneNumber
                        onBindRequested: sheet.section.beginBinding("phone")
                    }
                }
                ColumnLayout {
                    objectName: "bindingForm"
                    Layout.fillWidth: true
                    spacing: 12
                    visible: sheet.account.hasProfile && sheet.section.bindingTarget.length > 0

                    TavroLabel {
                        objectName: "bindingHeading"
                        text: sheet.section.bindingHeading
                        textFormat: Text.PlainText
                        font: AppBrandFont.font(15)
                        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
                    }
                    AccountTextField {
                        objectName: "identifierField"
                        Layout.fillWidth: true
                        placeholder: sheet.section.bindingPlaceholder
                        text: sheet.flow.identifier
                        onEdited: text => sheet.flow.identifier = text
                    }
                    AccountTextField {
                        objectName: "codeField"
                        Layout.fillWidth: true
                        placeholder: "验证码"
                        text: sheet.flow.code
                        onEdited: text => sheet.flow.code = text
                    }
                    AccountTextField {
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        placeholder: "密码"
                        secure: true
                        text: sheet.flow.password
                        onEdited: text => sheet.flow.password = text
                    }
                    ColumnLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 10
                        RowLayout {
                            spacing: 10
                            AccountActionButton {
                                objectName: "sendCodeButton"
                                sheetLook: true
                                text: sheet.flow.resendButtonTitle
                                drawnEnabled: sheet.section.sendCodeValid
                                enabled: drawnEnabled && !sheet.busy
                                onClicked: sheet.flow.sendCode()
                            }
                            AccountActionButton {
                                objectName: "bindButton"
                                sheetLook: true
                                text: "绑定"
                                drawnEnabled: sheet.section.verifyValid
                                enabled: drawnEnabled && !sheet.busy
                                onClicked: sheet.flow.verifyBinding()
                            }
                        }
                        AccountActionButton {
                            objectName: "changePasswordButton"
                            Layout.alignment: Qt.AlignHCenter
                            sheetLook: true
                            text: "设置密码"
                            drawnEnabled: sheet.section.passwordValid
                            enabled: drawnEnabled && !sheet.busy
                            onClicked: sheet.flow.changePassword()
                        }
                    }
                }

                TavroLabel {
                    objectName: "accountSheetStatus"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: sheet.flow.status
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: AppBrandFont.font(13)
                    color: sheet.secondaryText
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    visible: sheet.account.hasProfile
                    Item {
                        Layout.fillWidth: true
                    }
                    T.AbstractButton {
                        id: signOut
                        objectName: "signOutButton"
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 8
                        bottomPadding: 8
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        text: "退出登录"
                        onClicked: sheet.section.showSignOutConfirm = true
                        contentItem: Text {
                            text: signOut.text
                            textFormat: Text.PlainText
                            font: AppBrandFont.font(15)
                            color: TavroTheme.destructiveTextEmphasis(TavroTheme.dark)
                        }
                        background: Item {
                            TavroShape {
                                anchors.fill: parent
                                anchors.margins: -bleed
                                radius: 10
                                fillColor: TavroTheme.dark ? TavroTheme.darkDestructiveFill
                                                           : TavroTheme.lightDestructiveFill
                                strokeColor: TavroTheme.dark ? TavroTheme.darkDestructiveStroke
                                                             : TavroTheme.lightDestructiveStroke
                            }
                        }
                    }
                }
            }
        }
    }
}

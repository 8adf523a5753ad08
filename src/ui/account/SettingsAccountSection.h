#pragma once

#include "ui/account/MainWindowAccount.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// The settings page's account row and sheet: whether the sheet and the sign-out confirmation
// are shown, which credential the binding form binds, the row's summary, the credential rows
// and the enabling of the sheet's buttons. The flow behind the buttons is the main window's
// (`account`).
//
// Main thread only; made by the settings page and lives as long as it, so a binding target
// chosen there survives closing and reopening the sheet.
class SettingsAccountSection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velliper::MainWindowAccount* account READ account WRITE setAccount NOTIFY changed)
    Q_PROPERTY(bool showAccountSheet READ showAccountSheet WRITE setShowAccountSheet NOTIFY changed)
    Q_PROPERTY(
        bool showSignOutConfirm READ showSignOutConfirm WRITE setShowSignOutConfirm NOTIFY changed)
    // "", "phone" or "email".
    Q_PROPERTY(QString bindingTarget READ bindingTarget NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString bindingHeading READ bindingHeading NOTIFY changed)
    Q_PROPERTY(QString bindingPlaceholder READ bindingPlaceholder NOTIFY changed)
    Q_PROPERTY(bool sendCodeValid READ sendCodeValid NOTIFY changed)
    Q_PROPERTY(bool verifyValid READ verifyValid NOTIFY changed)
    Q_PROPERTY(bool passwordValid READ passwordValid NOTIFY changed)
    Q_PROPERTY(bool resetValid READ resetValid NOTIFY changed)

public:
    explicit SettingsAccountSection(QObject* parent = nullptr);
    ~SettingsAccountSection() override;

    MainWindowAccount* account() const { return m_account; }
    void setAccount(MainWindowAccount* account);
    bool showAccountSheet() const { return m_showSheet; }
    void setShowAccountSheet(bool show);
    bool showSignOutConfirm() const { return m_showSignOutConfirm; }
    void setShowSignOutConfirm(bool show);
    QString bindingTarget() const { return m_bindingTarget; }

    // "注册 / 登录" without a profile; else the bound phone number and e-mail address joined by
    // " · ", or "账号" when neither is bound.
    QString summary() const;
    QString bindingHeading() const;
    QString bindingPlaceholder() const;
    // The sheet's button rules: sending needs the resend wait over and an identifier; a code
    // has at least 4 characters, a password at least 8.
    bool sendCodeValid() const;
    bool verifyValid() const;
    bool passwordValid() const;
    bool resetValid() const;

    // A click on an unbound credential row ("phone" or "email"): its binding form opens with the
    // identifier, code and status emptied; the password stays.
    Q_INVOKABLE void beginBinding(const QString& target);
    // The confirmation's "退出登录": signs out and closes the sheet.
    Q_INVOKABLE void confirmSignOut();
    // Escape: closes the sign-out confirmation when it is up (as its "取消"), else the sheet.
    Q_INVOKABLE void dismissTopmost();

Q_SIGNALS:
    void changed();

private:
    void accountChanged();

    QPointer<MainWindowAccount> m_account;
    bool m_showSheet = false;
    bool m_showSignOutConfirm = false;
    QString m_bindingTarget;
    QString m_lastSummary;
    QMetaObject::Connection m_profileConnection;
    QMetaObject::Connection m_flowConnection;
};

} // namespace velliper

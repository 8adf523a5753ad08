#pragma once

#include "account/AccountProfile.h"
#include "ui/account/AccountFlow.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

namespace velliper {

// The main window's account: its sign-in flow (driven from the settings account sheet), the
// signed-in user's profile, the profile refresh that keeps it and the quota figures current, and
// sign-out.
//
// Main thread only; lives as long as the main window. A profile that arrives after a sign-out or
// for another user than the one the refresh started for is dropped.
class MainWindowAccount : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(MainWindowAccountModel)
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(velliper::AccountFlow* flow READ flow CONSTANT)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged)
    // The profile's phone number and e-mail address, trimmed; empty when absent.
    Q_PROPERTY(QString phoneNumber READ phoneNumber NOTIFY profileChanged)
    Q_PROPERTY(QString email READ email NOTIFY profileChanged)
    Q_PROPERTY(bool customSettingsSyncEnabled READ customSettingsSyncEnabled NOTIFY profileChanged)

public:
    static constexpr char16_t kSource[] = u"settings";

    explicit MainWindowAccount(AccountFlowServices services, QObject* parent = nullptr);
    ~MainWindowAccount() override;

    AccountFlow* flow() const { return m_flow; }
    const std::optional<AccountProfile>& profile() const { return m_profile; }
    bool hasProfile() const { return m_profile.has_value(); }
    QString phoneNumber() const;
    QString email() const;
    bool customSettingsSyncEnabled() const { return m_customSettingsSyncEnabled; }

    // Fetches the profile while a session exists and applies it; a failure shows
    // "账号信息拉取失败" and keeps what was there. Never throws.
    QCoro::Task<> refreshAccountProfileIfNeeded();
    // Starts a refresh and returns at once.
    void startProfileRefresh();
    // Keeps the profile, writes its quota figures (standard settings) and its settings-sync flag
    // (the shared keyboard setting).
    void applyAccountProfile(const AccountProfile& profile);
    // Ends the session (the stored session goes a moment later, off the main thread) and resets
    // the account state; the quota figures and the sync flag stay.
    Q_INVOKABLE void signOutAccount();

Q_SIGNALS:
    void profileChanged();
    void signedOut();
    // A refresh ended (tests).
    void profileRefreshFinished();

private:
    void recordProfileEvent(const QString& action, const QString& result,
                            const DiagnosticAttributes& extra = {});
    bool sessionHasUser() const;

    AccountFlowServices m_services;
    AccountFlow* m_flow = nullptr;
    std::optional<AccountProfile> m_profile;
    bool m_customSettingsSyncEnabled = true;
    quint64 m_signOuts = 0;
};

} // namespace velliper

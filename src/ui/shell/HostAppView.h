#pragma once

#include "ui/account/MainWindowAccount.h"
#include "ui/shell/ShellOverlayRule.h"
#include "ui/shell/ShellServices.h"
#include "ui/shell/SidebarItem.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace velliper {

// The main window's view model: the page shown, the overlays and their rule, the developer-mode
// switch of the sidebar, the update button, and the refreshes that keep the rest of the system
// current while the window is shown (on appearance, on activation, on a dictionary change).
//
// The dictionary's work never holds up the main thread: the fingerprint is read and the custom
// phrases are merged on the background pool, one step at a time, and only their outcome (a
// changed fingerprint, the snapshot requests, the sync pass) is handled here.
//
// Main thread only. It holds no page state of its own pages: each page has its own view model.
// The services it is given must outlive it.
class HostAppView : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(HostAppViewModel)
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString selectedItem READ selectedItemRaw NOTIFY selectedItemChanged)
    Q_PROPERTY(QVariantList sidebarItems READ sidebarItems CONSTANT)
    Q_PROPERTY(
        bool developerModeEnabled READ developerModeEnabled NOTIFY developerModeEnabledChanged)
    Q_PROPERTY(QString accountOverlay READ accountOverlayRaw NOTIFY overlayChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY overlayChanged)
    Q_PROPERTY(QString updateFailureMessage READ updateFailureMessage NOTIFY updateChanged)
    Q_PROPERTY(bool showsUpdateButton READ showsUpdateButton NOTIFY updateChanged)
    Q_PROPERTY(bool updateButtonEnabled READ updateButtonEnabled NOTIFY updateChanged)
    Q_PROPERTY(
        QString accountStatus READ accountStatus WRITE setAccountStatus NOTIFY accountStatusChanged)
    Q_PROPERTY(
        QString signInOverlayStatus READ signInOverlayStatus NOTIFY signInOverlayStatusChanged)
    Q_PROPERTY(
        QString settingsReportStatus READ settingsReportStatus NOTIFY settingsReportStatusChanged)
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
    Q_PROPERTY(velliper::StatisticsPageModel* statisticsModel READ statisticsModel CONSTANT)
    Q_PROPERTY(velliper::HistoryPageModel* historyModel READ historyModel CONSTANT)
    Q_PROPERTY(velliper::DictionaryPageModel* dictionaryModel READ dictionaryModel CONSTANT)
    Q_PROPERTY(velliper::MainWindowAccount* account READ account CONSTANT)

public:
    // The refresh on appearance and on activation, step by step (for logs and tests).
    static constexpr char16_t kAppearSource[] = u"appear";
    static constexpr char16_t kActiveSource[] = u"active";
    static constexpr char16_t kDiagnosticFailureText[] = u"诊断日志生成失败";

    explicit HostAppView(ShellServices services, QObject* parent = nullptr);
    ~HostAppView() override;

    SidebarItem selectedItem() const { return m_selected; }
    QString selectedItemRaw() const { return rawValue(m_selected); }
    QVariantList sidebarItems() const;
    bool developerModeEnabled() const { return m_developerMode; }
    AccountOverlay accountOverlay() const;
    QString accountOverlayRaw() const;
    bool isSignedIn() const { return m_isSignedIn; }
    bool loginOverlayDismissed() const { return m_loginOverlayDismissed; }
    bool permissionsOverlayDismissed() const { return m_permissionsOverlayDismissed; }
    QString updateFailureMessage() const;
    bool showsUpdateButton() const;
    bool updateButtonEnabled() const;
    // The status line of the account sheet (the main window's sign-in flow).
    QString accountStatus() const { return m_account->flow()->status(); }
    void setAccountStatus(const QString& status);
    MainWindowAccount* account() const { return m_account; }
    // The status line of the sign-in overlay (a report failure started there).
    QString signInOverlayStatus() const { return m_signInOverlayStatus; }
    // The line under the settings footer's report button (a report failure started there): the
    // account status line is at the top of the page, far from the button.
    QString settingsReportStatus() const { return m_settingsReportStatus; }
    QDateTime now() const { return m_now; }

    // The statistics page's figures, made on first use; they live as long as the window.
    StatisticsPageModel* statisticsModel();
    // The history page's state (the copied badge, the running retry), made on first use; it
    // lives as long as the window, so a retry outlives a change of page.
    HistoryPageModel* historyModel();
    // The dictionary page's words, word editor and search sheet, made on first use; the editor
    // and the sheet are drawn over the whole window.
    DictionaryPageModel* dictionaryModel();

    // A fresh view model of the settings page, owned by `owner` (the page).
    Q_INVOKABLE velliper::SettingsView* createSettingsView(QObject* owner);
    // A fresh sign-in flow for the sign-in overlay (`owner`): its state starts empty each time the
    // overlay is shown, and it goes when the overlay has gone and its calls have ended.
    Q_INVOKABLE velliper::AccountFlow* createSignInFlow(QObject* owner);

    // Sidebar: shows a page; the settings page also starts an update check ("settings").
    void select(SidebarItem item);
    Q_INVOKABLE void select(const QString& rawItem);
    // A tap on the sidebar logo; five in quick succession turn developer mode on.
    Q_INVOKABLE void tapLogo();
    Q_INVOKABLE void downloadAndInstallUpdate();

    // Overlays.
    Q_INVOKABLE void closeSignInOverlay();
    // The sign-in overlay signed a user in.
    Q_INVOKABLE void signedInFromOverlay();
    Q_INVOKABLE void closePermissionsOverlay();
    Q_INVOKABLE void completePermissionsOverlay();
    Q_INVOKABLE void closeUpdateFailure();

    // The diagnostic report of the settings footer and of the sign-in overlay. A failure shows
    // its text in the account status line and in the line of the place it was started from; a
    // report no mail program took shows where it was saved in that line; a report the mail
    // program took shows nothing. Each outcome takes an earlier failure's text away.
    Q_INVOKABLE void sendDiagnosticReport(bool fromSignInOverlay = false);

    // The settings page was displayed: the account profile, then the update check
    // ("settings_task").
    Q_INVOKABLE void settingsPageAppeared();

    // The window's content was shown.
    Q_INVOKABLE void windowAppeared();
    // The window was closed and its content is gone until the next windowAppeared(): the
    // settings clock stops, the dictionary page lets go of its words, and activation refreshes
    // nothing meanwhile.
    void windowClosed();
    // The application's state changed (QGuiApplication::applicationStateChanged). The first
    // activation after the window appeared is the initial phase, not a change.
    void applicationStateChanged(Qt::ApplicationState state);
    // The object store saved dictionary entries: the fingerprint is read again once the saver
    // has returned, on the background pool.
    void dictionaryStoreDidSave();
    // Dictionary work (a fingerprint read, a merge) is asked for or under way (for tests).
    bool dictionaryWorkPending() const { return m_dictionaryWorkRunning; }

Q_SIGNALS:
    void selectedItemChanged();
    void developerModeEnabledChanged();
    void overlayChanged();
    void updateChanged();
    void accountStatusChanged();
    void signInOverlayStatusChanged();
    void settingsReportStatusChanged();
    void nowChanged();
    // The diagnostic report finished (for tests and the pages that show its outcome).
    void diagnosticReportFinished(bool succeeded);

private:
    void refresh(const QString& source);
    // Merges the custom phrases (on the pool), then asks for both snapshots.
    void rewriteSnapshots();
    void startDictionaryWork();
    QCoro::Task<> runDictionaryWork();
    void setSignedIn(bool signedIn);
    void setNow(const QDateTime& now);
    bool micGranted() const;
    bool accessibilityGranted() const;
    QCoro::Task<> runDiagnosticReport(bool fromSignInOverlay);
    void setReportStatus(bool signInOverlay, const QString& status);
    QCoro::Task<> runSettingsPageTask();

    ShellServices m_services;
    SidebarItem m_selected = SidebarItem::Home;
    bool m_developerMode = false;
    bool m_isSignedIn = false;
    bool m_loginOverlayDismissed = false;
    bool m_permissionsOverlayDismissed = false;
    MainWindowAccount* m_account = nullptr;
    // The window's own account refreshes the profile (no refresh was given in the services).
    bool m_ownsProfileRefresh = false;
    QString m_lastAccountStatus;
    QString m_signInOverlayStatus;
    QString m_settingsReportStatus;
    QDateTime m_now;
    QTimer m_clockTimer;
    bool m_appeared = false;
    bool m_activeSinceAppear = false;
    // A digest: only equality is asked of the fingerprint, which spells out every entry. None
    // until the first read, which is the window's starting point.
    std::optional<QByteArray> m_fingerprintDigest;
    // The dictionary saves that had ended when the window was made, before its first read.
    std::uint64_t m_savesEndedBeforeFirstRead = 0;
    bool m_fingerprintCheckWanted = false;
    bool m_snapshotRewriteWanted = false;
    bool m_dictionaryWorkRunning = false;
    int m_logoTaps = 0;
    double m_lastLogoTap = 0;
    StatisticsPageModel* m_statisticsModel = nullptr;
    HistoryPageModel* m_historyModel = nullptr;
    DictionaryPageModel* m_dictionaryModel = nullptr;
};

} // namespace velliper

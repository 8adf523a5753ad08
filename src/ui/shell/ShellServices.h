#pragma once

#include "foundation/Clock.h"
#include "records/DiagnosticReportOutcome.h"
#include "ui/account/AccountFlow.h"
#include "ui/dictionary/DictionaryPageModel.h"
#include "ui/history/HistoryPageModel.h"
#include "ui/settings/SettingsView.h"
#include "ui/statistics/StatisticsPageModel.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class UserDefaults;

// The permission state the main window shows. Main thread only; `changed` follows every change
// of either flag.
class ShellPermissions : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool micGranted() const = 0;
    virtual bool accessibilityGranted() const = 0;
    // Re-reads both permissions; the flags hold the new values when it returns.
    virtual void refresh(bool force) = 0;

Q_SIGNALS:
    void changed();
};

enum class ShellUpdateState { Idle, Checking, Available, Downloading, Installing, Failed };

// The self-updater as the main window sees it. Main thread only; the operations start their
// work and return at once, and `changed` follows every change of what the getters return.
class ShellUpdateFlow : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // A newer release is known.
    virtual bool hasUpdate() const = 0;
    virtual ShellUpdateState checkState() const = 0;
    // The text of the update failure overlay; empty while it is not shown.
    virtual QString failureMessage() const = 0;
    virtual void clearFailure() = 0;
    virtual void refresh(const QString& source) = 0;
    virtual void downloadAndInstall(const QString& source) = 0;

Q_SIGNALS:
    void changed();
};

// What the main window's shell calls. Every member may be left empty: that step is skipped
// (a window without an updater shows no update button, one without a permission source treats
// both permissions as granted). The functions run on the main thread, but for the dictionary's
// fingerprint and merge, which run on the background pool; those that start background work
// return at once.
struct ShellServices
{
    // Whether a user is signed in (the session's current user id is set).
    std::function<bool()> isSignedIn;
    std::shared_ptr<ShellPermissions> permissions;
    std::shared_ptr<ShellUpdateFlow> updates;
    // Merges custom phrases that share a pinyin trigger key and a text, and saves. Background
    // pool, one call at a time.
    std::function<void()> resolveCustomPhraseConflicts;
    std::function<void()> rewriteDictionarySnapshot;
    std::function<void()> rewriteMemorySnapshot;
    // Empty: the window's own account refreshes its profile.
    std::function<void()> refreshAccountProfile;
    std::function<void(const QString& reason)> startSyncPass;
    // Writes and hands on the diagnostic report; gives what to tell the user.
    std::function<QCoro::Task<DiagnosticReportOutcome>()> sendDiagnosticReport;
    // A text that changes whenever a dictionary entry is added, removed or edited in what the
    // input method sees (not for alias-only writes); read again after every save of dictionary
    // entries. Background pool, one call at a time.
    std::function<QString()> dictionaryFingerprint;
    // What the window's account and its sign-in overlay call; an empty sync pass starter takes
    // `startSyncPass`.
    AccountFlowServices account;
    // What each settings page made by the window uses.
    SettingsServices settings;
    // What the statistics page reads (the dictionary's word count comes from the window).
    StatisticsPageServices statistics;
    // What the history page uses (the dictionary's words for a retry come from the window).
    HistoryPageServices history;
    // What the dictionary page uses.
    DictionaryPageServices dictionary;
    // The settings of the window-level state ("mac.developerModeEnabled"); null: the standard
    // suite.
    UserDefaults* standardDefaults = nullptr;
    const Clock* clock = &Clock::system();
};

// The services of the running application that exist below the window: the account session,
// the dictionary snapshot and fingerprint, the sync pass. The application adds the rest
// (permissions, updater, the memory snapshot, the report, the account profile).
ShellServices defaultShellServices();

} // namespace velliper

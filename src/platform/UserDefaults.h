#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class QFileSystemWatcher;
class QTimer;

namespace velliper {

// A typed settings store backed by one JSON file per suite (the format: UserDefaultsCodec).
//
// Values are bool, integer (qint64), double, string (QString), data (QByteArray), date
// (QDateTime), array (QVariantList) and dictionary (QVariantMap) of those. A write changes memory
// at once and reaches the file soon after; a burst of writes is one file write, and a file that
// cannot be written is retried with a growing delay. Persisting takes an exclusive lock on
// "<file>.lock", re-reads the file, applies only the keys this process changed and replaces the
// file atomically, so another process's keys (the companion input method's), and nodes this
// version cannot read, survive. A file that is not in this format is kept as "<file>.corrupt"
// before it is replaced. Opening a suite removes the temporary copies that writers killed
// mid-write left beside its file. Writes by another process are picked up by a file watcher.
//
// Another process may hold that lock for as long as it likes: nothing here waits for it without a
// bound, nor, once the way out has begun, beyond the exit save's wait. A write that does not get
// the lock in time stays pending in memory, and the coalesced save tries again shortly after,
// until it gets it (or the exit save writes it). The GUI thread waits only a moment, also behind
// a save of this process that waits for the lock.
//
// Instances are process-wide per suite and live until the process ends; all members are
// thread-safe. `changed` is emitted on the writing thread for writes in this process and on the
// main thread for writes by another process.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    static constexpr char16_t kAppGroupSuite[] = u"group.com.norvessa.velliper.app";

    // The application's own suite.
    static UserDefaults& standard();
    // A named suite; nothing when its folder cannot be created or the name is not usable.
    static UserDefaults* suite(const QString& suiteName);
    // The app-group suite if it opens, else the standard suite with the app group added as a
    // search suite.
    static UserDefaults& appGroupOrStandard();

    const QString& suiteName() const { return m_suiteName; } // empty for the standard suite
    QString filePath() const { return m_filePath; }

    // Reading: this suite's values, then search suites, then the registration domain.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }
    std::optional<QString> string(const QString& key) const; // strings, and numbers as text
    bool boolValue(const QString& key) const; // numbers != 0, "YES"/"true"/digits
    qint64 integer(const QString& key) const; // 0 when absent or unreadable
    double doubleValue(const QString& key) const; // 0 when absent or unreadable
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const; // only when all are strings
    QVariantMap dictionaryRepresentation() const;

    // Writing. An invalid QVariant removes the key. Values of other types are refused (false).
    bool set(const QString& key, const QVariant& value);
    void removeObject(const QString& key);
    void registerDefaults(const QVariantMap& defaults);
    void addSuite(const QString& suiteName);

    // ---- timings, all in one place ----
    // How long the store waits for another process's lock, and for a save of its own that holds
    // the file meanwhile.
    // synchronize() waits at most kLockWait; on the GUI thread kShortLockWait, and on any thread
    // kShortLockWait once a wait of kLockWait has run out, until the lock is taken again (so that a
    // burst of saves is no burst of long waits, nor are the mutexes callers hold around them).
    static constexpr std::chrono::milliseconds kLockWait {250};
    static constexpr std::chrono::milliseconds kShortLockWait {50};
    // updateNow() off the GUI thread (on it: kLockWait).
    static constexpr std::chrono::milliseconds kUpdateLockWait {5000};
    // The way out's one wait for every file, counted from its first exit save.
    static constexpr std::chrono::milliseconds kExitLockWait {2000};
    // Every exit save's own least wait, also past kExitLockWait: a write of ours or of the other
    // process under way for a moment ends before ours is made.
    static constexpr std::chrono::milliseconds kExitLastWait {250};
    // A long wait for the lock is made of slices this long, so that it learns of the way out.
    static constexpr std::chrono::milliseconds kLockWaitSlice {100};
    // The coalesced save comes this long after a write: long enough to fold a burst of writes,
    // short enough that another process sees a change almost at once.
    static constexpr std::chrono::milliseconds kSaveDelay {250};
    // While another process holds the lock, the coalesced save's next wait for it starts this
    // long after the last ran out. Not a failure of the file, so no growing delay: the write
    // lands soon after the lock is let go.
    static constexpr std::chrono::milliseconds kLockBusyRetryDelay {250};
    // After a failed write: the first retry, doubled per further failure up to the longest.
    static constexpr std::chrono::milliseconds kRetryDelay {2000};
    static constexpr std::chrono::milliseconds kLongestRetryDelay {60000};

    // What a synchronisation left.
    enum class Synced {
        Written, // the file holds every write made before the call
        // Not in the file yet, with nothing failed: a save of ours under way, or the coalesced save
        // that keeps trying while another process holds the file, writes them.
        Pending,
        Failed, // the file could not be written; the writes stay pending, retried later
    };
    // Persists now every write made before the call and picks up other processes' writes. It
    // waits for a save of ours under way and for another process's lock together (see the waits
    // above), then leaves the writes pending.
    Synced synchronizeWrites();
    // True only when the file holds them all.
    bool synchronize() { return synchronizeWrites() == Synced::Written; }
    // Persists now the pending writes of every suite opened in this process (on the way out: the
    // coalesced save would come too late). Another process holding a file is waited for at most
    // kExitLockWait in all, counted from the first call of the process: a later call (after the
    // background work has ended) waits only kExitLastWait. Then the writes are made without the
    // lock, with a warning: the file is re-read and only this process's keys are applied, but a
    // write the other process makes meanwhile can be replaced by ours, or replace ours. So a quit
    // never hangs, and keeps the user's last change unless the other process writes at that very
    // moment. Any thread; true when every file holds them.
    static bool synchronizeAll();

    // Read-modify-write of one key across processes: under the file lock, `update` gets the
    // value as stored in the file (or this process's pending write) and returns the value to
    // store, or an invalid QVariant to leave it; the file is written before this returns.
    // `update` is called once; returns the value its decision leaves. Used where two first uses
    // must agree on one value. Waits for the lock at most kUpdateLockWait, on the GUI thread
    // kLockWait, and on the way out not beyond the exit save's wait; without it, `update` decides
    // on what this process sees and the value stays pending like any other write (replacing the
    // key's value in the file then), as does a decision whose write fails. Calls in several threads
    // of this process agree whichever of them waited: each decision is taken on this process's
    // latest value of the key and is seen at once by the others.
    QVariant updateNow(const QString& key,
                       const std::function<QVariant(const QVariant& current)>& update);

    // Called with the file's path by every save of this process just before it writes the file,
    // holding its lock (tests: a write held up, as on a busy disk). Empty: none.
    static void setWriteHookForTesting(std::function<void(const QString& filePath)> hook);

    // How many times this object has replaced its file, and how many writes of it failed (tests);
    // a wait for another process's lock that runs out is no failed write.
    quint64 fileWriteCount() const;
    quint64 failedWriteCount() const;

    static bool isSupportedValue(const QVariant& value);

    // The readings of a stored value that the typed getters above give (the classic defaults
    // conversions); an invalid QVariant reads as absent.
    static std::optional<QString> stringFrom(const QVariant& value);
    static bool boolFrom(const QVariant& value);
    static qint64 integerFrom(const QVariant& value);
    static double doubleFrom(const QVariant& value);

    // Drops every instance without persisting; only the test harness calls it between cases.
    static void resetAllForTesting();

    struct KnownFile; // implementation: the last version of the file this object saw

Q_SIGNALS:
    void changed(const QStringList& keys);

private:
    enum class SaveResult {
        Saved,
        LockBusy, // another process held the lock past the wait: the keys are pending again
        Failed, // the keys are pending again, retried with the growing delay
    };
    // How a save waits for the file's lock.
    struct LockWait
    {
        QDeadlineTimer until;
        // Running out shows another process holding on (a wait of kLockWait or more).
        bool showsHeldElsewhere = true;
        // On the way out: `until` is the exit save's own, and then the file is written without
        // the lock.
        bool thenWithoutIt = false;
    };

    UserDefaults(QString suiteName, QString filePath);
    ~UserDefaults() override;

    void scheduleSave(std::chrono::milliseconds delay);
    void scheduleRetry(SaveResult result);
    // synchronize() without reading the other processes' writes, on the way out: waits for the
    // file until `deadline`, then writes without its lock.
    bool persistBeforeExit(const QDeadlineTimer& deadline);
    // The fallback of updateNow() without the file: decides on this process's value.
    QVariant updateInMemory(const QString& key,
                            const std::function<QVariant(const QVariant& current)>& update);
    void runScheduledSave();
    // How long synchronize() on this thread waits now.
    std::chrono::milliseconds synchronizeWait() const;
    // Moves the pending keys (and, with `alsoSaving`, those of a save under way) to the ones
    // being saved.
    std::set<QString> takePendingKeys(bool alsoSaving);
    // Writes this process's values of `keys` (and `amend`) into the file, `known` being the file
    // as its caller last saw it, waiting for the file's lock as `wait` says.
    SaveResult persistKeys(const std::set<QString>& keys,
                           const std::function<bool(QVariantMap& onDisk)>& amend,
                           const LockWait& wait, std::unique_ptr<KnownFile>& known);
    void reloadLocked();
    // The same without m_fileMutex, for a caller that cannot wait for it: what it reads is
    // dropped when a save or reload of this process took over a newer file meanwhile.
    void reloadWithoutFileMutex();
    // `readAtVersion`: drop `onDisk` unless m_diskVersion is still that.
    void adoptFromDisk(const QVariantMap& onDisk, std::optional<quint64> readAtVersion = {});
    void startWatching();

    QString m_suiteName;
    QString m_filePath;

    mutable std::recursive_mutex m_mutex;
    QVariantMap m_values; // this suite's values as this process sees them
    QVariantMap m_registered; // registration domain
    QStringList m_searchSuites; // names, resolved on read
    std::set<QString> m_dirtyKeys;
    std::set<QString> m_savingKeys; // taken by a save under way
    quint64 m_diskVersion = 0; // counts what this process took over from, or wrote to, the file
    bool m_saveScheduled = false;
    int m_consecutiveFailures = 0; // of scheduled saves, for the retry delay
    quint64 m_fileWrites = 0;
    quint64 m_failedWrites = 0;

    std::mutex m_fileMutex; // one persist or reload at a time within the process
    // A wait of kLockWait for another process's lock ran out, and nobody here has taken the lock
    // since: synchronize() waits only a moment, and leaves the waiting to the coalesced save.
    std::atomic<bool> m_lockHeldElsewhere {false};
    std::unique_ptr<KnownFile> m_knownFile; // the file as last read or written; m_fileMutex
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_reloadTimer = nullptr;

    friend struct UserDefaultsRegistry;
};

} // namespace velliper

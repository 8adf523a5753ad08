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

    // Persists now every write made before the call (waiting for a save already under way) and
    // picks up other processes' writes. True only when the file holds them all; false when it
    // could not be written (the writes stay pending and are retried later).
    bool synchronize();
    // Persists now the pending writes of every suite opened in this process (on the way out: the
    // coalesced save would come too late). Another process holding a file is waited for at most
    // kExitLockWait in all; then the writes are made as under the lock (the file re-read, only this
    // process's keys applied, the file replaced whole) without it, with a warning, so that a quit
    // never hangs and still keeps them. Any thread; true when every file holds them.
    static bool synchronizeAll();
    static constexpr std::chrono::milliseconds kExitLockWait {2000};

    // Read-modify-write of one key across processes: under the file lock, `update` gets the
    // value as stored in the file (or this process's pending write) and returns the value to
    // store, or an invalid QVariant to leave it; the file is written before this returns.
    // Returns the value stored afterwards. Used where two first uses must agree on one value.
    QVariant updateNow(const QString& key,
                       const std::function<QVariant(const QVariant& current)>& update);

    // How many times this object has replaced its file, and how many attempts failed (tests).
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
    UserDefaults(QString suiteName, QString filePath);
    ~UserDefaults() override;

    void scheduleSave(std::chrono::milliseconds delay);
    // synchronize() without reading the other processes' writes, on the way out: waits for the
    // file until `deadline`, then writes without its lock.
    bool persistBeforeExit(const QDeadlineTimer& deadline);
    void runScheduledSave();
    // The caller holds m_fileMutex.
    bool persistLocked(const std::function<bool(QVariantMap& onDisk)>& amend = {});
    // Moves the pending keys (and, with `alsoSaving`, those of a save under way) to the ones
    // being saved.
    std::set<QString> takePendingKeys(bool alsoSaving);
    // Writes this process's values of `keys` (and `amend`) into the file, `known` being the file
    // as its caller last saw it. With a deadline the file's lock is waited for until then only,
    // and the file is written without it afterwards.
    bool persistKeys(const std::set<QString>& keys,
                     const std::function<bool(QVariantMap& onDisk)>& amend,
                     std::optional<QDeadlineTimer> lockDeadline, std::unique_ptr<KnownFile>& known);
    void reloadLocked();
    void adoptFromDisk(const QVariantMap& onDisk);
    void startWatching();

    QString m_suiteName;
    QString m_filePath;

    mutable std::recursive_mutex m_mutex;
    QVariantMap m_values; // this suite's values as this process sees them
    QVariantMap m_registered; // registration domain
    QStringList m_searchSuites; // names, resolved on read
    std::set<QString> m_dirtyKeys;
    std::set<QString> m_savingKeys; // taken by a save under way
    bool m_saveScheduled = false;
    int m_consecutiveFailures = 0; // of scheduled saves, for the retry delay
    quint64 m_fileWrites = 0;
    quint64 m_failedWrites = 0;

    std::timed_mutex m_fileMutex; // one persist or reload at a time within the process
    std::unique_ptr<KnownFile> m_knownFile; // the file as last read or written; m_fileMutex
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_reloadTimer = nullptr;

    friend struct UserDefaultsRegistry;
};

} // namespace velliper

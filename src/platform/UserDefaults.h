#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class QFileSystemWatcher;
class QTimer;

namespace velliper {

// A typed settings store backed by one JSON file per suite.
//
// Values are bool, integer (qint64), double, string (QString), data (QByteArray), date
// (QDateTime), array (QVariantList) and dictionary (QVariantMap) of those. A write changes memory
// at once and reaches the file soon after; a burst of writes is one file write. Persisting takes an
// exclusive lock on "<file>.lock", re-reads the file, applies only the keys this process changed
// and replaces the file atomically, so another process's keys (the companion input method's)
// survive. Writes by another process are picked up by a file watcher.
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

    // Persists pending writes now and picks up other processes' writes; false when the file
    // could not be written (the writes stay pending and are retried).
    bool synchronize();

    // Read-modify-write of one key across processes: under the file lock, `update` gets the
    // value as stored in the file (or this process's pending write) and returns the value to
    // store, or an invalid QVariant to leave it; the file is written before this returns.
    // Returns the value stored afterwards. Used where two first uses must agree on one value.
    QVariant updateNow(const QString& key,
                       const std::function<QVariant(const QVariant& current)>& update);

    // How many times this object has replaced its file (for tests of coalescing).
    quint64 fileWriteCount() const;

    static bool isSupportedValue(const QVariant& value);

    // Drops every instance without persisting; only the test harness calls it between cases.
    static void resetAllForTesting();

Q_SIGNALS:
    void changed(const QStringList& keys);

private:
    UserDefaults(QString suiteName, QString filePath);
    ~UserDefaults() override;

    void scheduleSave();
    bool persist(const std::function<bool(QVariantMap& onDisk)>& amend = {});
    void reloadFromDisk();
    void startWatching();

    QString m_suiteName;
    QString m_filePath;

    mutable std::recursive_mutex m_mutex;
    QVariantMap m_values; // this suite's values as this process sees them
    QVariantMap m_registered; // registration domain
    QStringList m_searchSuites; // names, resolved on read
    std::set<QString> m_dirtyKeys;
    bool m_saveScheduled = false;
    quint64 m_fileWrites = 0;

    std::mutex m_fileMutex; // one persist or reload at a time within the process
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_reloadTimer = nullptr;

    friend struct UserDefaultsRegistry;
};

} // namespace velliper

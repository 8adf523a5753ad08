#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsCodec.h"
#include "platform/UserDefaultsDiskFile.h"
#include "platform/UserDefaultsRegistry.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <utility>

using namespace Qt::StringLiterals;

// Persisting: coalesced saves with a growing retry delay, and taking over other processes' writes.

namespace velliper {

namespace {

using namespace std::chrono_literals;

// After a failed save: the first retry, doubled per further failure up to the longest.
constexpr std::chrono::milliseconds kRetryDelay = 2s;
constexpr std::chrono::milliseconds kLongestRetryDelay = 60s;

} // namespace

void UserDefaults::scheduleSave(std::chrono::milliseconds delay)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_saveScheduled)
            return;
        m_saveScheduled = true;
        // While the file cannot be written, new writes wait for the retry instead of hammering it.
        if (m_consecutiveFailures > 0) {
            const int doublings = std::min(m_consecutiveFailures - 1, 5);
            delay = std::max(delay, std::min(kRetryDelay * (1 << doublings), kLongestRetryDelay));
        }
    }
    const quint64 generation = UserDefaultsRegistry::shared().currentGeneration();
    userDefaultsPersistenceQueue().asyncAfter(delay, [this, generation] {
        // A test reset deletes the instances of older generations: check before touching this.
        if (UserDefaultsRegistry::shared().isCurrent(generation))
            runScheduledSave();
    });
}

void UserDefaults::runScheduledSave()
{
    {
        std::lock_guard lock(m_mutex);
        m_saveScheduled = false;
    }
    bool written;
    {
        std::lock_guard fileLock(m_fileMutex);
        written = persistLocked();
    }
    if (!written)
        scheduleSave(kRetryDelay); // the writes are still pending in memory
}

bool UserDefaults::synchronize()
{
    // Holding the file mutex first means a save already under way has finished: its keys are
    // either in the file or back among the pending ones, and are written (or not) here.
    std::lock_guard fileLock(m_fileMutex);
    bool pending;
    {
        std::lock_guard lock(m_mutex);
        pending = !m_dirtyKeys.empty();
    }
    if (!pending) {
        reloadLocked();
        return true;
    }
    const bool written = persistLocked();
    if (!written)
        scheduleSave(kRetryDelay);
    return written;
}

bool UserDefaults::persistBeforeExit(const QDeadlineTimer& deadline)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_dirtyKeys.empty() && m_savingKeys.empty())
            return true;
    }
    std::unique_lock fileMutex(m_fileMutex, std::defer_lock);
    if (fileMutex.try_lock_for(deadline.remainingTimeAsDuration()))
        return persistKeys(takePendingKeys(false), {}, deadline, m_knownFile);
    // A save of ours holds the mutex while it waits, with no time limit, for another process's
    // lock: its keys are written here in its stead.
    std::unique_ptr<KnownFile> unseen;
    return persistKeys(takePendingKeys(true), {}, deadline, unseen);
}

bool UserDefaults::persistLocked(const std::function<bool(QVariantMap& onDisk)>& amend)
{
    return persistKeys(takePendingKeys(false), amend, std::nullopt, m_knownFile);
}

std::set<QString> UserDefaults::takePendingKeys(bool alsoSaving)
{
    std::lock_guard lock(m_mutex);
    std::set<QString> keys = std::exchange(m_dirtyKeys, {});
    if (alsoSaving)
        keys.insert(m_savingKeys.cbegin(), m_savingKeys.cend());
    m_savingKeys.insert(keys.cbegin(), keys.cend());
    return keys;
}

bool UserDefaults::persistKeys(const std::set<QString>& keys,
                               const std::function<bool(QVariantMap& onDisk)>& amend,
                               std::optional<QDeadlineTimer> lockDeadline,
                               std::unique_ptr<KnownFile>& known)
{
    if (keys.empty() && !amend)
        return true;

    const auto fail = [&](const char* reason) {
        qCWarning(lcUserDefaults())
            << "[UserDefaults] file.write_failed suite=" << m_suiteName << "reason=" << reason;
        std::lock_guard lock(m_mutex);
        for (const QString& key : keys) {
            m_savingKeys.erase(key);
            m_dirtyKeys.insert(key);
        }
        ++m_failedWrites;
        ++m_consecutiveFailures;
        return false;
    };

    const QString lockPath = userDefaultsLockPath(m_filePath);
    const FileLock lock = lockDeadline
        ? FileLock(lockPath,
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       lockDeadline->remainingTimeAsDuration()))
        : FileLock(lockPath);
    if (!lock.held()) {
        if (!lockDeadline)
            return fail("lock");
        // On the way out the user's last change matters more than the race with the holder, whose
        // keys the re-read below keeps unless it writes in the same instant.
        qCWarning(lcUserDefaults()) << "[UserDefaults] file.lock_wait_ended suite=" << m_suiteName
                                    << "writing without the lock";
    }
    UserDefaultsDiskRead current = readUserDefaultsFile(m_filePath, known);
    if (current.status == UserDefaultsDiskRead::Status::Failed)
        return fail("read");
    if (current.status == UserDefaultsDiskRead::Status::Foreign) {
        // Keep what cannot be read for inspection before anything replaces it.
        try {
            paths::writeFileAtomically(m_filePath + u".corrupt"_s, current.bytes);
        } catch (const Error&) {
            return fail("keep_aside");
        }
        qCWarning(lcUserDefaults()) << "[UserDefaults] file.corrupt suite=" << m_suiteName;
    }
    std::map<QString, QVariant> changes; // invalid value = removed
    {
        // The values as they are now: a save that waited for the lock writes the latest ones, never
        // older ones over what a save on the way out wrote meanwhile.
        std::lock_guard values(m_mutex);
        for (const QString& key : keys)
            changes.emplace(key, m_values.value(key));
    }
    UserDefaultsFileContents& onDisk = current.contents;
    for (const auto& [key, value] : changes)
        onDisk.apply(key, value);
    QVariantMap amendedValues = onDisk.values;
    const bool amended = amend && amend(amendedValues);
    if (amended) {
        for (auto it = amendedValues.cbegin(); it != amendedValues.cend(); ++it) {
            if (onDisk.values.value(it.key()) != it.value())
                onDisk.apply(it.key(), it.value());
        }
    }

    const bool replace = !changes.empty() || amended;
    if (replace) {
        try {
            paths::writeFileAtomically(m_filePath, UserDefaultsCodec::encodeFile(onDisk));
        } catch (const Error& error) {
            qCWarning(lcUserDefaults()) << "[UserDefaults]" << describeDiagnosticError(error);
            return fail("write");
        }
        // Under the file lock no other writer has replaced it since.
        struct stat info
        {
        };
        if (lock.held() && ::stat(QFile::encodeName(m_filePath).constData(), &info) == 0)
            known = KnownFile::of(info, onDisk);
        else
            known.reset();
    }
    {
        std::lock_guard counters(m_mutex);
        for (const QString& key : keys)
            m_savingKeys.erase(key);
        m_consecutiveFailures = 0;
        if (replace)
            ++m_fileWrites;
    }
    // A foreign file left in place is no news about other processes' values.
    if (replace || current.status != UserDefaultsDiskRead::Status::Foreign)
        adoptFromDisk(onDisk.values);
    return true;
}

void UserDefaults::reloadLocked()
{
    const UserDefaultsDiskRead current = readUserDefaultsFile(m_filePath, m_knownFile);
    if (current.status == UserDefaultsDiskRead::Status::Readable
        || current.status == UserDefaultsDiskRead::Status::Missing)
        adoptFromDisk(current.contents.values);
}

void UserDefaults::adoptFromDisk(const QVariantMap& onDisk)
{
    // Take over what other processes wrote, except keys changed here and not yet written.
    QStringList external;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it) {
            if (m_dirtyKeys.count(it.key()))
                continue;
            if (m_values.value(it.key()) != it.value()) {
                m_values.insert(it.key(), it.value());
                external.append(it.key());
            }
        }
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (!onDisk.contains(it.key()) && !m_dirtyKeys.count(it.key())) {
                external.append(it.key());
                it = m_values.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!external.isEmpty())
        Q_EMIT changed(external);
}

QVariant UserDefaults::updateNow(const QString& key,
                                 const std::function<QVariant(const QVariant& current)>& update)
{
    QVariant stored;
    bool written;
    {
        std::lock_guard fileLock(m_fileMutex);
        written = persistLocked([&](QVariantMap& onDisk) {
            // A write of this process that is still pending was applied to onDisk just before.
            stored = onDisk.value(key);
            const QVariant next = update(stored);
            if (!next.isValid())
                return false;
            const auto normalizedNext = UserDefaultsCodec::normalized(next);
            if (!normalizedNext || *normalizedNext == stored)
                return false;
            onDisk.insert(key, *normalizedNext);
            stored = *normalizedNext;
            return true;
        });
    }
    if (written)
        return stored;
    // The file could not be locked or written: decide on what this process sees and keep the
    // value pending like any other write.
    const QVariant current = object(key);
    const QVariant next = update(current);
    if (!next.isValid() || !set(key, next))
        return current;
    return object(key);
}

} // namespace velliper

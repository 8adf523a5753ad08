#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "foundation/Logging.h"
#include "foundation/MainThread.h"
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
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

// Persisting: coalesced saves with a growing retry delay, and taking over other processes' writes.

namespace velliper {

namespace {

using namespace std::chrono_literals;

// Takes `lock`'s mutex once it is free, by `deadline` at the latest. By polling: ThreadSanitizer
// does not see a timed lock taken (pthread_mutex_clocklock), and then reports its unlock.
bool lockBy(std::unique_lock<std::mutex>& lock, const QDeadlineTimer& deadline)
{
    while (!lock.try_lock()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits for a settings file's lock until `until`, in slices, so that a long wait learns of the way
// out's start: from then on, a wait other than the exit save's own (`exitSave`) does not last
// beyond the exit save's.
FileLock waitForLock(const QString& lockPath, const QDeadlineTimer& until, bool exitSave)
{
    for (;;) {
        QDeadlineTimer limit = until;
        if (const auto leaving = UserDefaultsRegistry::shared().currentExitDeadline();
            !exitSave && leaving && *leaving < limit)
            limit = *leaving;
        FileLock lock(lockPath,
                      std::min(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   limit.remainingTimeAsDuration()),
                               UserDefaults::kLockWaitSlice));
        if (lock.held() || !lock.busy() || limit.hasExpired())
            return lock;
    }
}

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

void UserDefaults::scheduleRetry(SaveResult result)
{
    if (result == SaveResult::LockBusy)
        scheduleSave(kLockBusyRetryDelay);
    else if (result == SaveResult::Failed)
        scheduleSave(kRetryDelay); // the writes are still pending in memory
}

void UserDefaults::runScheduledSave()
{
    {
        std::lock_guard lock(m_mutex);
        m_saveScheduled = false;
    }
    SaveResult result;
    {
        // The one caller that keeps waiting for another process's lock, a while at a time, so that
        // the writes left to it land soon after the lock is let go.
        std::lock_guard fileLock(m_fileMutex);
        result = persistKeys(takePendingKeys(false), {}, {.until = QDeadlineTimer(kLockWait)},
                             m_knownFile);
    }
    scheduleRetry(result);
}

std::chrono::milliseconds UserDefaults::synchronizeWait() const
{
    // Still a moment while the lock is held elsewhere: a save of ours that has just got it, the
    // other process having let go, finishes its write meanwhile.
    return isMainThread() || m_lockHeldElsewhere ? kShortLockWait : kLockWait;
}

UserDefaults::Synced UserDefaults::synchronizeWrites()
{
    // One bound for both waits: a save of ours under way may itself be waiting for the lock.
    const std::chrono::milliseconds wait = synchronizeWait();
    const QDeadlineTimer deadline(wait);
    std::unique_lock fileLock(m_fileMutex, std::defer_lock);
    if (!lockBy(fileLock, deadline)) {
        // The writes are left to that save, or to the coalesced one after it: pending, unless the
        // file has been failing.
        bool pending;
        bool failing;
        {
            std::lock_guard lock(m_mutex);
            pending = !m_dirtyKeys.empty() || !m_savingKeys.empty();
            failing = m_consecutiveFailures > 0;
        }
        if (pending)
            scheduleSave(kLockBusyRetryDelay);
        reloadWithoutFileMutex();
        if (!pending)
            return Synced::Written;
        return failing ? Synced::Failed : Synced::Pending;
    }
    // Holding the file mutex means a save already under way has finished: its keys are either in
    // the file or back among the pending ones, and are written (or not) here.
    bool pending;
    {
        std::lock_guard lock(m_mutex);
        pending = !m_dirtyKeys.empty();
    }
    if (!pending) {
        reloadLocked();
        return Synced::Written;
    }
    const SaveResult result
        = persistKeys(takePendingKeys(false), {},
                      {.until = deadline, .showsHeldElsewhere = wait >= kLockWait}, m_knownFile);
    scheduleRetry(result);
    switch (result) {
    case SaveResult::Saved:
        return Synced::Written;
    case SaveResult::LockBusy:
        return Synced::Pending;
    case SaveResult::Failed:
        break;
    }
    return Synced::Failed;
}

bool UserDefaults::persistBeforeExit(const QDeadlineTimer& deadline)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_dirtyKeys.empty() && m_savingKeys.empty())
            return true;
    }
    const LockWait wait {.until = deadline, .showsHeldElsewhere = true, .thenWithoutIt = true};
    std::unique_lock fileMutex(m_fileMutex, std::try_to_lock);
    if (!fileMutex.owns_lock() && !deadline.hasExpired()) {
        qCInfo(lcUserDefaults()) << "[UserDefaults] exit_save.waits suite=" << m_suiteName
                                 << "for=own_save";
        lockBy(fileMutex, deadline);
    }
    if (fileMutex.owns_lock())
        return persistKeys(takePendingKeys(false), {}, wait, m_knownFile) == SaveResult::Saved;
    // A save of ours holds the mutex past the time left (waiting for another process's lock, or
    // writing to a slow disk): its keys are written here in its stead.
    std::unique_ptr<KnownFile> unseen;
    return persistKeys(takePendingKeys(true), {}, wait, unseen) == SaveResult::Saved;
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

UserDefaults::SaveResult
UserDefaults::persistKeys(const std::set<QString>& keys,
                          const std::function<bool(QVariantMap& onDisk)>& amend,
                          const LockWait& wait, std::unique_ptr<KnownFile>& known)
{
    if (keys.empty() && !amend)
        return SaveResult::Saved;

    const auto leavePending = [&] {
        std::lock_guard lock(m_mutex);
        for (const QString& key : keys) {
            m_savingKeys.erase(key);
            m_dirtyKeys.insert(key);
        }
    };
    const auto fail = [&](const char* reason) {
        qCWarning(lcUserDefaults())
            << "[UserDefaults] file.write_failed suite=" << m_suiteName << "reason=" << reason;
        leavePending();
        std::lock_guard lock(m_mutex);
        ++m_failedWrites;
        ++m_consecutiveFailures;
        return SaveResult::Failed;
    };

    const QString lockPath = userDefaultsLockPath(m_filePath);
    FileLock lock(lockPath, FileLock::Mode::TryOnce);
    if (!lock.held() && lock.busy()) {
        if (wait.thenWithoutIt && !wait.until.hasExpired())
            qCInfo(lcUserDefaults())
                << "[UserDefaults] exit_save.waits suite=" << m_suiteName << "for=lock";
        lock = waitForLock(lockPath, wait.until, wait.thenWithoutIt);
    }
    if (lock.held()) {
        m_lockHeldElsewhere = false;
    } else if (!lock.busy()) {
        return fail("lock");
    } else {
        if (wait.showsHeldElsewhere && !m_lockHeldElsewhere.exchange(true))
            qCInfo(lcUserDefaults())
                << "[UserDefaults] file.lock_held_elsewhere suite=" << m_suiteName
                << "writes wait in memory";
        if (!wait.thenWithoutIt) {
            leavePending();
            return SaveResult::LockBusy;
        }
        // On the way out the user's last change matters more than the race with the holder: the
        // re-read below keeps its keys as they are now, but a write it makes meanwhile can be
        // replaced by ours, or replace ours.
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
        UserDefaultsRegistry::shared().runWriteHook(m_filePath);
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
        ++m_diskVersion; // a reading from before this write must not take back these keys
    }
    // A foreign file left in place is no news about other processes' values.
    if (replace || current.status != UserDefaultsDiskRead::Status::Foreign)
        adoptFromDisk(onDisk.values);
    return SaveResult::Saved;
}

void UserDefaults::reloadLocked()
{
    const UserDefaultsDiskRead current = readUserDefaultsFile(m_filePath, m_knownFile);
    if (current.status == UserDefaultsDiskRead::Status::Readable
        || current.status == UserDefaultsDiskRead::Status::Missing)
        adoptFromDisk(current.contents.values);
}

void UserDefaults::reloadWithoutFileMutex()
{
    quint64 version;
    {
        std::lock_guard lock(m_mutex);
        version = m_diskVersion;
    }
    std::unique_ptr<KnownFile> unseen; // m_knownFile is the file mutex's
    const UserDefaultsDiskRead current = readUserDefaultsFile(m_filePath, unseen);
    if (current.status == UserDefaultsDiskRead::Status::Readable
        || current.status == UserDefaultsDiskRead::Status::Missing)
        adoptFromDisk(current.contents.values, version);
}

void UserDefaults::adoptFromDisk(const QVariantMap& onDisk, std::optional<quint64> readAtVersion)
{
    // Take over what other processes wrote, except keys changed here and not yet written.
    QStringList external;
    {
        std::lock_guard lock(m_mutex);
        if (readAtVersion && *readAtVersion != m_diskVersion)
            return;
        ++m_diskVersion;
        for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it) {
            if (m_dirtyKeys.count(it.key()) || m_savingKeys.count(it.key()))
                continue;
            if (m_values.value(it.key()) != it.value()) {
                m_values.insert(it.key(), it.value());
                external.append(it.key());
            }
        }
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (!onDisk.contains(it.key()) && !m_dirtyKeys.count(it.key())
                && !m_savingKeys.count(it.key())) {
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
    bool decided = false; // under the file: `stored` is this process's value from then on
    bool changedInMemory = false;
    bool toWrite = false; // the decision is not the file's value
    bool markedSaving = false; // by this call, until its write has ended
    SaveResult result = SaveResult::LockBusy;
    // Two first uses must agree, and an append must keep the other process's: this waits longer,
    // also while the lock is known to be held elsewhere.
    const QDeadlineTimer deadline(isMainThread() ? kLockWait : kUpdateLockWait);
    std::unique_lock fileLock(m_fileMutex, std::defer_lock);
    if (lockBy(fileLock, deadline)) {
        const auto amend = [&](QVariantMap& onDisk) {
            // A write of this process that is still pending was applied to onDisk just before.
            // One made since, by a caller that could not wait for the file (updateInMemory) among
            // others, is this process's latest value: the update applies to it. The decision is
            // this process's value at once, under the mutex such a caller decides under, so that
            // one deciding while the file is written decides on it; and the key counts as being
            // saved, so that no reload of the file as it was takes the decision back.
            std::lock_guard values(m_mutex);
            const bool writtenSince = m_dirtyKeys.count(key) > 0;
            const QVariant current = writtenSince ? m_values.value(key) : onDisk.value(key);
            stored = current;
            if (const QVariant next = update(current); next.isValid()) {
                if (const auto normalizedNext = UserDefaultsCodec::normalized(next))
                    stored = *normalizedNext;
            }
            decided = true;
            if (!stored.isValid())
                return false;
            changedInMemory = m_values.value(key) != stored;
            m_values.insert(key, stored);
            if (!writtenSince)
                markedSaving = m_savingKeys.insert(key).second;
            if (onDisk.value(key) == stored)
                return false;
            onDisk.insert(key, stored);
            toWrite = true;
            return true;
        };
        result = persistKeys(takePendingKeys(false), amend, {.until = deadline}, m_knownFile);
        if (markedSaving) {
            // A decision the file did not take stays pending like any other write.
            std::lock_guard values(m_mutex);
            m_savingKeys.erase(key);
            if (result != SaveResult::Saved && toWrite)
                m_dirtyKeys.insert(key);
        }
        fileLock.unlock();
    }
    if (changedInMemory)
        Q_EMIT changed({key});
    scheduleRetry(result);
    // Once decided, never again: a caller that decided meanwhile did so on this decision.
    if (decided)
        return stored;
    // The file could not be locked or read: decide on what this process sees and keep the value
    // pending like any other write.
    return updateInMemory(key, update);
}

QVariant
UserDefaults::updateInMemory(const QString& key,
                             const std::function<QVariant(const QVariant& current)>& update)
{
    QVariant current;
    std::optional<QVariant> written;
    {
        // One step, so that two callers here agree: the second sees the first one's value.
        std::lock_guard values(m_mutex);
        current = object(key);
        const QVariant next = update(current);
        if (next.isValid()) {
            written = UserDefaultsCodec::normalized(next);
            if (written && *written != current) {
                m_values.insert(key, *written);
                m_dirtyKeys.insert(key);
            } else {
                written.reset();
            }
        }
    }
    if (!written)
        return current;
    scheduleSave(kSaveDelay);
    Q_EMIT changed({key});
    return *written;
}

} // namespace velliper

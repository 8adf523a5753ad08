#include "platform/UserDefaults.h"

#include "foundation/FileLock.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "platform/UserDefaultsCodec.h"
#include "platform/UserDefaultsDiskFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velliper {

using namespace std::chrono_literals;

UserDefaults::UserDefaults(QString suiteName, QString filePath)
    : m_suiteName(std::move(suiteName))
    , m_filePath(std::move(filePath))
{
    paths::ensurePrivateDirectory(QFileInfo(m_filePath).path());
    {
        // Every writer holds the lock from creating its temporary copy to renaming it, so copies
        // found while holding it belong to writers that died. A lock held elsewhere means a live
        // writer: the next opening cleans up.
        const FileLock lock(userDefaultsLockPath(m_filePath), FileLock::Mode::TryOnce);
        if (lock.held()) {
            if (const int removed = paths::removeStaleTemporaryFiles(m_filePath, 0s))
                qCInfo(lcUserDefaults())
                    << "[UserDefaults] temporaries.removed suite=" << m_suiteName
                    << "count=" << removed;
        }
    }
    const UserDefaultsDiskRead read = readUserDefaultsFile(m_filePath, m_knownFile);
    if (read.status == UserDefaultsDiskRead::Status::Readable)
        m_values = read.contents.values;
    if (auto* app = QCoreApplication::instance()) {
        if (thread() != app->thread())
            moveToThread(app->thread());
        QMetaObject::invokeMethod(
            this, [this] { startWatching(); }, Qt::QueuedConnection);
    }
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::startWatching()
{
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(30ms);
    connect(m_reloadTimer, &QTimer::timeout, this, [this] {
        // This runs on the GUI thread: never wait behind a save that may itself wait for another
        // process's file lock. Try again shortly instead.
        std::unique_lock fileLock(m_fileMutex, std::try_to_lock);
        if (!fileLock.owns_lock()) {
            m_reloadTimer->start();
            return;
        }
        reloadLocked();
    });
    // The file is replaced by rename, so the folder is what must be watched.
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(QFileInfo(m_filePath).path());
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_reloadTimer,
            qOverload<>(&QTimer::start));
}

bool UserDefaults::isSupportedValue(const QVariant& value)
{
    return UserDefaultsCodec::normalized(value).has_value();
}

bool UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        removeObject(key);
        return true;
    }
    const auto stored = UserDefaultsCodec::normalized(value);
    if (!stored) {
        qCWarning(lcUserDefaults())
            << "[UserDefaults] set.refused key=" << key << "type=" << value.typeName();
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, *stored);
        m_dirtyKeys.insert(key);
    }
    scheduleSave(kSaveDelay);
    Q_EMIT changed({key});
    return true;
}

void UserDefaults::removeObject(const QString& key)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.remove(key);
        m_dirtyKeys.insert(key);
    }
    scheduleSave(kSaveDelay);
    Q_EMIT changed({key});
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (const auto stored = UserDefaultsCodec::normalized(it.value()))
            m_registered.insert(it.key(), *stored);
    }
}

void UserDefaults::addSuite(const QString& suiteName)
{
    std::lock_guard lock(m_mutex);
    if (suiteName != m_suiteName && !m_searchSuites.contains(suiteName))
        m_searchSuites.append(suiteName);
}

quint64 UserDefaults::fileWriteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_fileWrites;
}

quint64 UserDefaults::failedWriteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_failedWrites;
}

} // namespace velliper

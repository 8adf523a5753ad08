#include "platform/UserDefaults.h"

#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "foundation/Paths.h"
#include "foundation/SerialQueue.h"
#include "foundation/TestHooks.h"
#include "platform/Bundle.h"
#include "platform/UserDefaultsCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using namespace std::chrono_literals;

// Coalescing window: long enough to fold a burst of writes, short enough that another process
// sees a change almost at once.
constexpr std::chrono::milliseconds kSaveDelay = 250ms;
// After a failed save: the first retry, doubled per further failure up to the longest.
constexpr std::chrono::milliseconds kRetryDelay = 2s;
constexpr std::chrono::milliseconds kLongestRetryDelay = 60s;

SerialQueue& persistenceQueue()
{
    static auto* queue = new SerialQueue(u"com.norvessa.velliper.defaults"_s);
    return *queue;
}

QString lockPathOf(const QString& filePath)
{
    return filePath + u".lock"_s;
}

// The file as found on disk.
struct DiskRead
{
    enum class Status {
        Missing, // no file: nothing stored yet
        Readable,
        Foreign, // not this format: keep it aside before replacing it
        Failed, // exists but cannot be read now: neither replace nor believe it
    };
    Status status = Status::Missing;
    UserDefaultsFileContents contents;
    QByteArray bytes;
};

} // namespace

// One version of the file and what it holds. Writers replace the file by rename, so a file with
// the same inode, size and modification time is the same version and need not be parsed again.
struct UserDefaults::KnownFile
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    UserDefaultsFileContents contents;

    bool isVersion(const struct stat& info) const
    {
        return info.st_dev == device && info.st_ino == inode && info.st_size == size
            && info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec;
    }
    static std::unique_ptr<KnownFile> of(const struct stat& info, UserDefaultsFileContents contents)
    {
        return std::unique_ptr<KnownFile>(new KnownFile {info.st_dev, info.st_ino, info.st_size,
                                                         info.st_mtim, std::move(contents)});
    }
};

namespace {

DiskRead readDisk(const QString& path, std::unique_ptr<UserDefaults::KnownFile>& known)
{
    DiskRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.status
            = QFileInfo::exists(path) ? DiskRead::Status::Failed : DiskRead::Status::Missing;
        return read;
    }
    struct stat info
    {
    };
    const bool identified = ::fstat(file.handle(), &info) == 0;
    if (identified && known && known->isVersion(info)) {
        read.status = DiskRead::Status::Readable;
        read.contents = known->contents;
        return read;
    }
    read.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        read.status = DiskRead::Status::Failed;
        return read;
    }
    if (auto contents = UserDefaultsCodec::decodeFile(read.bytes)) {
        read.status = DiskRead::Status::Readable;
        read.contents = std::move(*contents);
        if (identified)
            known = UserDefaults::KnownFile::of(info, read.contents);
    } else {
        read.status = DiskRead::Status::Foreign;
    }
    return read;
}

// ---- reading conversions (the classic defaults semantics) -----------------------------------

bool textIsTrue(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare(u"YES", Qt::CaseInsensitive) == 0 || t.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const qint64 number = t.toLongLong(&ok);
    return ok && number != 0;
}

// Leading decimal integer of a text, like strtoll; 0 when there is none.
qint64 leadingInteger(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    return std::strtoll(bytes.constData(), nullptr, 10);
}

double leadingDouble(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace

// ---- registry -------------------------------------------------------------------------------

struct UserDefaultsRegistry
{
    std::mutex mutex;
    std::map<QString, UserDefaults*> instances; // key: suite name, "" for the standard suite
    quint64 generation = 0;

    static UserDefaultsRegistry& shared()
    {
        static auto* registry = [] {
            auto* created = new UserDefaultsRegistry;
            registerTestReset([] { UserDefaults::resetAllForTesting(); });
            return created;
        }();
        return *registry;
    }

    bool isCurrent(quint64 expected)
    {
        std::lock_guard lock(mutex);
        return generation == expected;
    }
};

namespace {

QString standardFilePath()
{
    return paths::configHome() + u'/' + QString::fromUtf16(paths::kApplicationFolderName) + u'/'
        + Bundle::bundleIdentifier() + u".json"_s;
}

QString suiteFilePath(const QString& suiteName)
{
    if (suiteName == QString::fromUtf16(UserDefaults::kAppGroupSuite)) {
        const QString container = paths::appGroupContainer();
        if (container.isEmpty())
            return {};
        return container + u"/Preferences/"_s + suiteName + u".json"_s;
    }
    return paths::configHome() + u'/' + QString::fromUtf16(paths::kApplicationFolderName) + u'/'
        + suiteName + u".json"_s;
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    auto& registry = UserDefaultsRegistry::shared();
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.instances[QString()];
    if (!slot)
        slot = new UserDefaults(QString(), standardFilePath());
    return *slot;
}

UserDefaults* UserDefaults::suite(const QString& suiteName)
{
    // The bundle's own identifier is the standard suite, not a suite of its own.
    if (!paths::isSafePathComponent(suiteName) || suiteName == Bundle::bundleIdentifier())
        return nullptr;
    auto& registry = UserDefaultsRegistry::shared();
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.instances[suiteName];
    if (!slot) {
        const QString path = suiteFilePath(suiteName);
        if (path.isEmpty() || !paths::ensurePrivateDirectory(QFileInfo(path).path())) {
            registry.instances.erase(suiteName);
            return nullptr;
        }
        slot = new UserDefaults(suiteName, path);
    }
    return slot;
}

UserDefaults& UserDefaults::appGroupOrStandard()
{
    const QString name = QString::fromUtf16(kAppGroupSuite);
    if (UserDefaults* group = suite(name))
        return *group;
    UserDefaults& fallback = standard();
    fallback.addSuite(name);
    return fallback;
}

void UserDefaults::resetAllForTesting()
{
    auto& registry = UserDefaultsRegistry::shared();
    std::map<QString, UserDefaults*> dropped;
    {
        std::lock_guard lock(registry.mutex);
        ++registry.generation;
        dropped.swap(registry.instances);
    }
    persistenceQueue().sync([] {}); // nothing scheduled before the reset may still be running
    for (auto& [name, instance] : dropped)
        delete instance;
}

UserDefaults::UserDefaults(QString suiteName, QString filePath)
    : m_suiteName(std::move(suiteName))
    , m_filePath(std::move(filePath))
{
    paths::ensurePrivateDirectory(QFileInfo(m_filePath).path());
    {
        // Every writer holds the lock from creating its temporary copy to renaming it, so copies
        // found while holding it belong to writers that died. A lock held elsewhere means a live
        // writer: the next opening cleans up.
        const FileLock lock(lockPathOf(m_filePath), FileLock::Mode::TryOnce);
        if (lock.held()) {
            if (const int removed = paths::removeStaleTemporaryFiles(m_filePath, 0s))
                qCInfo(lcUserDefaults())
                    << "[UserDefaults] temporaries.removed suite=" << m_suiteName
                    << "count=" << removed;
        }
    }
    const DiskRead read = readDisk(m_filePath, m_knownFile);
    if (read.status == DiskRead::Status::Readable)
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
    m_reloadTimer->setInterval(30);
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

QVariant UserDefaults::object(const QString& key) const
{
    QStringList searchSuites;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_values.constFind(key); found != m_values.constEnd())
            return *found;
        searchSuites = m_searchSuites;
    }
    for (const QString& name : searchSuites) {
        if (UserDefaults* other = suite(name); other && other != this) {
            std::lock_guard lock(other->m_mutex);
            if (auto found = other->m_values.constFind(key); found != other->m_values.constEnd())
                return *found;
        }
    }
    std::lock_guard lock(m_mutex);
    return m_registered.value(key);
}

std::optional<QString> UserDefaults::stringFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? u"1"_s : u"0"_s;
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return std::nullopt;
    }
}

bool UserDefaults::boolFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return textIsTrue(value.toString());
    default:
        return false;
    }
}

qint64 UserDefaults::integerFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return 0;
        return qint64(d);
    }
    case QMetaType::QString:
        return leadingInteger(value.toString());
    default:
        return 0;
    }
}

double UserDefaults::doubleFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
        return double(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return leadingDouble(value.toString());
    default:
        return 0.0;
    }
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    return stringFrom(object(key));
}

bool UserDefaults::boolValue(const QString& key) const
{
    return boolFrom(object(key));
}

qint64 UserDefaults::integer(const QString& key) const
{
    return integerFrom(object(key));
}

double UserDefaults::doubleValue(const QString& key) const
{
    return doubleFrom(object(key));
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return value.toDateTime();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const auto list = array(key);
    if (!list)
        return std::nullopt;
    QStringList strings;
    for (const QVariant& element : *list) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    QVariantMap merged = m_registered;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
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
    quint64 generation;
    {
        auto& registry = UserDefaultsRegistry::shared();
        std::lock_guard lock(registry.mutex);
        generation = registry.generation;
    }
    persistenceQueue().asyncAfter(delay, [this, generation] {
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

bool UserDefaults::persistLocked(const std::function<bool(QVariantMap& onDisk)>& amend)
{
    std::map<QString, QVariant> changes; // invalid value = removed
    {
        std::lock_guard lock(m_mutex);
        for (const QString& key : m_dirtyKeys)
            changes.emplace(key, m_values.value(key));
        m_dirtyKeys.clear();
    }
    if (changes.empty() && !amend)
        return true;

    const auto fail = [&](const char* reason) {
        qCWarning(lcUserDefaults())
            << "[UserDefaults] file.write_failed suite=" << m_suiteName << "reason=" << reason;
        std::lock_guard lock(m_mutex);
        for (const auto& [key, value] : changes)
            m_dirtyKeys.insert(key);
        ++m_failedWrites;
        ++m_consecutiveFailures;
        return false;
    };

    const FileLock lock(lockPathOf(m_filePath));
    if (!lock.held())
        return fail("lock");
    DiskRead current = readDisk(m_filePath, m_knownFile);
    if (current.status == DiskRead::Status::Failed)
        return fail("read");
    if (current.status == DiskRead::Status::Foreign) {
        // Keep what cannot be read for inspection before anything replaces it.
        try {
            paths::writeFileAtomically(m_filePath + u".corrupt"_s, current.bytes);
        } catch (const Error&) {
            return fail("keep_aside");
        }
        qCWarning(lcUserDefaults()) << "[UserDefaults] file.corrupt suite=" << m_suiteName;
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
        // Still under the file lock: no other writer has replaced it since.
        struct stat info
        {
        };
        if (::stat(QFile::encodeName(m_filePath).constData(), &info) == 0)
            m_knownFile = KnownFile::of(info, onDisk);
        else
            m_knownFile.reset();
    }
    {
        std::lock_guard counters(m_mutex);
        m_consecutiveFailures = 0;
        if (replace)
            ++m_fileWrites;
    }
    // A foreign file left in place is no news about other processes' values.
    if (replace || current.status != DiskRead::Status::Foreign)
        adoptFromDisk(onDisk.values);
    return true;
}

void UserDefaults::reloadLocked()
{
    const DiskRead current = readDisk(m_filePath, m_knownFile);
    if (current.status == DiskRead::Status::Readable || current.status == DiskRead::Status::Missing)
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

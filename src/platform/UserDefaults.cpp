#include "platform/UserDefaults.h"

#include "foundation/FileLock.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "foundation/Paths.h"
#include "foundation/SerialQueue.h"
#include "foundation/TestHooks.h"
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QTimer>

#include <cmath>
#include <map>

namespace velliper {

namespace {

const QLoggingCategory& log()
{
    return logCategory("UserDefaults");
}

// Coalescing window: long enough to fold a burst of writes, short enough that another process
// sees a change almost at once.
constexpr double kSaveDelaySeconds = 0.25;
constexpr double kRetryDelaySeconds = 2.0;

SerialQueue& persistenceQueue()
{
    static auto* queue = new SerialQueue(QStringLiteral("com.norvessa.velliper.defaults"));
    return *queue;
}

// ---- typed value <-> JSON node --------------------------------------------------------------

QVariant normalized(const QVariant& value, bool* ok)
{
    *ok = true;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return QVariant::fromValue<qint64>(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n > qulonglong(std::numeric_limits<qint64>::max()))
            break;
        return QVariant::fromValue<qint64>(qint64(n));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            break;
        return date.toUTC();
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            QVariant item = normalized(element, ok);
            if (!*ok)
                return {};
            list.append(item);
        }
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            QVariant item = normalized(it.value(), ok);
            if (!*ok)
                return {};
            map.insert(it.key(), item);
        }
        return map;
    }
    default:
        break;
    }
    *ok = false;
    return {};
}

QJsonObject encodeNode(const QVariant& value)
{
    QJsonObject node;
    auto put = [&node](const char* type, const QJsonValue& v) {
        node.insert(QStringLiteral("type"), QLatin1String(type));
        node.insert(QStringLiteral("value"), v);
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        put("bool", value.toBool());
        break;
    case QMetaType::LongLong:
        put("integer", value.toLongLong());
        break;
    case QMetaType::Double:
        put("double", value.toDouble());
        break;
    case QMetaType::QString:
        put("string", value.toString());
        break;
    case QMetaType::QByteArray:
        put("data", QString::fromLatin1(value.toByteArray().toBase64()));
        break;
    case QMetaType::QDateTime:
        put("date", double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0);
        break;
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(encodeNode(element));
        put("array", array);
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), encodeNode(it.value()));
        put("dictionary", object);
        break;
    }
    default:
        break;
    }
    return node;
}

// A node that cannot be read makes only its own key unreadable, never the whole file.
std::optional<QVariant> decodeNode(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject node = json.toObject();
    const QString type = node.value(QStringLiteral("type")).toString();
    const QJsonValue v = node.value(QStringLiteral("value"));
    if (type == u"bool" && v.isBool())
        return QVariant(v.toBool());
    if (type == u"integer" && v.isDouble()) {
        try {
            return QVariant::fromValue<qint64>(json::toInt64(v, QString()));
        } catch (const JsonDecodingError&) {
            return std::nullopt;
        }
    }
    if (type == u"double" && v.isDouble())
        return QVariant(v.toDouble());
    if (type == u"string" && v.isString())
        return QVariant(v.toString());
    if (type == u"data" && v.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    if (type == u"date" && v.isDouble() && std::isfinite(v.toDouble()))
        return QVariant(
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(v.toDouble() * 1000.0)), Qt::UTC));
    if (type == u"array" && v.isArray()) {
        QVariantList list;
        for (const QJsonValue& element : v.toArray()) {
            auto item = decodeNode(element);
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return QVariant(list);
    }
    if (type == u"dictionary" && v.isObject()) {
        QVariantMap map;
        const QJsonObject object = v.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto item = decodeNode(it.value());
            if (!item)
                return std::nullopt;
            map.insert(it.key(), *item);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

QByteArray encodeFile(const QVariantMap& values)
{
    QJsonObject encoded;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        encoded.insert(it.key(), encodeNode(it.value()));
    QJsonObject root;
    root.insert(QStringLiteral("format"), QStringLiteral("velliper.defaults"));
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("values"), encoded);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

struct FileRead
{
    QVariantMap values;
    bool corrupt = false;
};

FileRead readFile(const QString& path)
{
    FileRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return result;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        result.corrupt = true;
        return result;
    }
    const QJsonObject values = document.object().value(QStringLiteral("values")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (auto value = decodeNode(it.value()))
            result.values.insert(it.key(), *value);
    }
    return result;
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
        + Bundle::bundleIdentifier() + QStringLiteral(".json");
}

QString suiteFilePath(const QString& suiteName)
{
    if (suiteName == QString::fromUtf16(UserDefaults::kAppGroupSuite)) {
        const QString container = paths::appGroupContainer();
        if (container.isEmpty())
            return {};
        return container + QStringLiteral("/Preferences/") + suiteName + QStringLiteral(".json");
    }
    return paths::configHome() + u'/' + QString::fromUtf16(paths::kApplicationFolderName) + u'/'
        + suiteName + QStringLiteral(".json");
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
    m_values = readFile(m_filePath).values;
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
    connect(m_reloadTimer, &QTimer::timeout, this, [this] { reloadFromDisk(); });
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

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return std::nullopt;
    }
}

bool UserDefaults::boolValue(const QString& key) const
{
    const QVariant value = object(key);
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

qint64 UserDefaults::integer(const QString& key) const
{
    const QVariant value = object(key);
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

double UserDefaults::doubleValue(const QString& key) const
{
    const QVariant value = object(key);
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
    bool ok = false;
    normalized(value, &ok);
    return ok;
}

bool UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        removeObject(key);
        return true;
    }
    bool ok = false;
    const QVariant stored = normalized(value, &ok);
    if (!ok) {
        qCWarning(log()) << "[UserDefaults] set.refused key=" << key << "type=" << value.typeName();
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, stored);
        m_dirtyKeys.insert(key);
    }
    scheduleSave();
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
    scheduleSave();
    Q_EMIT changed({key});
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        bool ok = false;
        const QVariant stored = normalized(it.value(), &ok);
        if (ok)
            m_registered.insert(it.key(), stored);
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

void UserDefaults::scheduleSave()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_saveScheduled)
            return;
        m_saveScheduled = true;
    }
    quint64 generation;
    {
        auto& registry = UserDefaultsRegistry::shared();
        std::lock_guard lock(registry.mutex);
        generation = registry.generation;
    }
    persistenceQueue().asyncAfter(kSaveDelaySeconds, [this, generation] {
        if (!UserDefaultsRegistry::shared().isCurrent(generation))
            return;
        {
            std::lock_guard lock(m_mutex);
            m_saveScheduled = false;
        }
        if (!persist()) {
            // Keep trying: the writes are still pending in memory.
            scheduleSave();
        }
    });
}

bool UserDefaults::synchronize()
{
    bool pending;
    {
        std::lock_guard lock(m_mutex);
        pending = !m_dirtyKeys.empty();
    }
    if (pending)
        return persist();
    reloadFromDisk();
    return true;
}

bool UserDefaults::persist(const std::function<bool(QVariantMap& onDisk)>& amend)
{
    std::lock_guard fileLock(m_fileMutex);
    std::map<QString, QVariant> changes; // invalid value = removed
    {
        std::lock_guard lock(m_mutex);
        for (const QString& key : m_dirtyKeys)
            changes.emplace(key, m_values.value(key));
        m_dirtyKeys.clear();
    }
    if (changes.empty() && !amend)
        return true;

    QVariantMap onDisk;
    bool written = false;
    bool fileReplaced = false;
    bool unreadable = false;
    {
        FileLock lock(m_filePath + QStringLiteral(".lock"));
        if (lock.held()) {
            FileRead current = readFile(m_filePath);
            unreadable = current.corrupt;
            if (current.corrupt) {
                // Keep the unreadable file for inspection instead of silently dropping it.
                QFile::remove(m_filePath + QStringLiteral(".corrupt"));
                QFile::copy(m_filePath, m_filePath + QStringLiteral(".corrupt"));
                qCWarning(log()) << "[UserDefaults] file.corrupt suite=" << m_suiteName;
            }
            onDisk = std::move(current.values);
            for (const auto& [key, value] : changes) {
                if (value.isValid())
                    onDisk.insert(key, value);
                else
                    onDisk.remove(key);
            }
            const bool amended = amend && amend(onDisk);
            if (changes.empty() && !amended) {
                written = true; // nothing to write; what the file holds is adopted below
            } else {
                try {
                    paths::writeFileAtomically(m_filePath, encodeFile(onDisk));
                    written = true;
                    fileReplaced = true;
                } catch (const Error& error) {
                    qCWarning(log()) << "[UserDefaults] file.write_failed suite=" << m_suiteName
                                     << describeDiagnosticError(error);
                }
            }
        }
    }

    QStringList external;
    {
        std::lock_guard lock(m_mutex);
        if (!written) {
            for (const auto& [key, value] : changes)
                m_dirtyKeys.insert(key);
            return false;
        }
        if (fileReplaced)
            ++m_fileWrites;
        if (!fileReplaced && unreadable)
            return true; // an unreadable file is no news about other processes' values
        // Take over what other processes wrote, except keys changed here since the snapshot.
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
    return true;
}

void UserDefaults::reloadFromDisk()
{
    std::lock_guard fileLock(m_fileMutex);
    const FileRead current = readFile(m_filePath);
    if (current.corrupt)
        return;
    QStringList external;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = current.values.cbegin(); it != current.values.cend(); ++it) {
            if (m_dirtyKeys.count(it.key()))
                continue;
            if (m_values.value(it.key()) != it.value()) {
                m_values.insert(it.key(), it.value());
                external.append(it.key());
            }
        }
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (!current.values.contains(it.key()) && !m_dirtyKeys.count(it.key())) {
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
    const bool written = persist([&](QVariantMap& onDisk) {
        // A write of this process that is still pending was applied to onDisk just before.
        stored = onDisk.value(key);
        const QVariant next = update(stored);
        if (!next.isValid())
            return false;
        bool ok = false;
        const QVariant normalizedNext = normalized(next, &ok);
        if (!ok || normalizedNext == stored)
            return false;
        onDisk.insert(key, normalizedNext);
        stored = normalizedNext;
        return true;
    });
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

/*
 * Opens a SQLite store file, brings its tables in line with the schema's entity descriptions and
 * hands out further connections to it. open() builds the container and runs setUp(), which takes
 * one of two paths: a read-only store is only inspected, while a writable one gets its tables,
 * columns, indexes and version in one transaction. Both paths fill the map of which properties
 * have a column and leave one connection open for the container's life.
 */
#include "platform/ModelContainer.h"

#include "foundation/Logging.h"
#include "foundation/Paths.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

const char* columnTypeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
        return "INTEGER";
    case ColumnType::Real:
        return "REAL";
    case ColumnType::Text:
        return "TEXT";
    case ColumnType::Blob:
        return "BLOB";
    }
    return "BLOB";
}

QString sqlLiteral(const StoredValue& value)
{
    // Only defaults from model descriptions reach here, never outside input; text is still
    // quoted properly.
    if (const auto* i = std::get_if<qint64>(&value))
        return QString::number(*i);
    // 17 significant digits let a finite double be read back as exactly the same value.
    if (const auto* d = std::get_if<double>(&value))
        return QString::number(*d, 'g', 17);
    // A quote inside the text is doubled: it's becomes 'it''s'.
    if (const auto* s = std::get_if<QString>(&value))
        return u'\'' + QString(*s).replace(u'\'', u"''"_s) + u'\'';
    if (const auto* b = std::get_if<QByteArray>(&value))
        return u"X'"_s + QString::fromLatin1(b->toHex()) + u'\'';
    return u"NULL"_s;
}

// 1.0.0 -> 10000; the file's user_version records the shape it was last set up for.
int encodedVersion(const QString& version)
{
    // Two decimal digits per part: "1.2.3" runs through 1 and 102 to 10203. Missing or non-numeric
    // parts count as 0 and a fourth part is ignored. Versions keep their order only while each
    // part stays below 100.
    const QStringList parts = version.split(u'.');
    int encoded = 0;
    for (int i = 0; i < 3; ++i)
        encoded = encoded * 100 + (i < parts.size() ? parts[i].toInt() % 100 : 0);
    return encoded;
}

std::vector<QString> existingColumns(SQLite::Database& db, const QString& table)
{
    std::vector<QString> columns;
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, table.toStdString());
    while (query.executeStep())
        columns.push_back(QString::fromStdString(query.getColumn(0).getString()));
    return columns;
}

} // namespace

ModelStoreError::ModelStoreError(Code code, std::exception_ptr underlying)
    : Error(QString::fromUtf16(kCocoaErrorDomain), code, u"数据存储暂不可用"_s,
            std::move(underlying))
{ }

bool isValidModelName(const QString& name)
{
    static const QRegularExpression pattern(u"^[A-Za-z_][A-Za-z0-9_]*$"_s);
    return pattern.match(name).hasMatch();
}

// No quote character passes the name check, so the name needs no escaping. The quotes let a name
// that is also an SQL keyword, such as "order", work.
QString quotedIdentifier(const QString& name)
{
    if (!isValidModelName(name))
        throw ModelSchemaError("invalid identifier " + name.toStdString());
    return u'"' + name + u'"';
}

// The position found here also indexes stored rows and the flags of presentColumns(); -1 means no
// such property.
int EntityDescription::indexOf(QStringView propertyName) const
{
    for (size_t i = 0; i < properties.size(); ++i) {
        if (properties[i].name == propertyName)
            return int(i);
    }
    return -1;
}

int EntityDescription::requireIndex(QStringView propertyName) const
{
    const int index = indexOf(propertyName);
    if (index < 0)
        throw ModelSchemaError("unknown property " + propertyName.toString().toStdString() + " of "
                               + name.toStdString());
    return index;
}

Schema::Schema(QString version, std::vector<const EntityDescription*> entities)
    : m_version(std::move(version))
    , m_entities(std::move(entities))
{
    // The identity becomes the unique column of its table, so a model without one is refused
    // before a file is touched. Only the pointers are kept: the descriptions must outlive the
    // schema.
    for (const auto* entity : m_entities) {
        if (entity->uniqueProperty.isEmpty())
            throw ModelSchemaError("model " + entity->name.toStdString() + " has no identity");
    }
}

const EntityDescription* Schema::entity(QStringView name) const
{
    for (const auto* entity : m_entities) {
        if (entity->name == name)
            return entity;
    }
    return nullptr;
}

ModelContainer::ModelContainer(Schema schema, ModelConfiguration configuration)
    : m_schema(std::move(schema))
    , m_configuration(std::move(configuration))
{ }

ModelContainer::~ModelContainer() = default;

std::shared_ptr<ModelContainer> ModelContainer::open(Schema schema,
                                                     ModelConfiguration configuration)
{
    std::shared_ptr<ModelContainer> container(
        new ModelContainer(std::move(schema), std::move(configuration)));
    try {
        container->setUp();
    } catch (const ModelStoreError&) {
        // Already carries its code, so it passes through unwrapped; other exceptions, such as
        // SQLite's, become OpenFailed with the cause attached.
        throw;
    } catch (...) {
        throw ModelStoreError(ModelStoreError::OpenFailed, std::current_exception());
    }
    return container;
}

// Without OPEN_CREATE a missing file is an error instead of a new, empty database. A locked
// database is waited for up to kBusyTimeout.
std::unique_ptr<SQLite::Database> ModelContainer::openConnection() const
{
    const int flags = isReadOnly() ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE;
    auto db = std::make_unique<SQLite::Database>(QFile::encodeName(filePath()).toStdString(), flags,
                                                 int(kBusyTimeout.count()));
    return db;
}

void ModelContainer::setUp()
{
    const QString path = m_configuration.filePath;
    if (path.isEmpty())
        throw ModelStoreError(ModelStoreError::OpenFailed);

    if (isReadOnly()) {
        if (!QFileInfo(path).isFile())
            throw ModelStoreError(ModelStoreError::OpenFailed);
        m_keepAlive = openConnection();
        // A missing table fails the open, but a missing column is only recorded: with the second
        // of three properties absent, the flags are true, false, true.
        for (const auto* entity : m_schema.entities()) {
            const auto columns = existingColumns(*m_keepAlive, entity->name);
            if (columns.empty())
                throw ModelStoreError(ModelStoreError::OpenFailed);
            std::vector<bool> present;
            for (const auto& property : entity->properties)
                present.push_back(std::find(columns.begin(), columns.end(), property.name)
                                  != columns.end());
            m_presentColumns[entity->name] = std::move(present);
        }
        return;
    }

    if (!paths::ensurePrivateDirectory(QFileInfo(path).path()))
        throw ModelStoreError(ModelStoreError::OpenFailed);
    // Not openConnection(), because the file may have to be created here.
    auto db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 int(kBusyTimeout.count()));
    // Fails on a file that is not a database, before anything is written to it.
    db->exec("PRAGMA journal_mode=WAL");

    // IMMEDIATE takes the write lock before the tables are inspected, so two processes opening the
    // store together cannot both find a table missing and create it. An exception before commit()
    // rolls back all the changes made since this line.
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto* entity : m_schema.entities()) {
        const QString table = quotedIdentifier(entity->name);
        const auto columns = existingColumns(*db, entity->name);
        if (columns.empty()) {
            // An INTEGER PRIMARY KEY is an alias of SQLite's rowid, the number by which contexts
            // track records.
            QStringList definitions {u"pk INTEGER PRIMARY KEY"_s};
            for (const auto& property : entity->properties) {
                QString definition = quotedIdentifier(property.name) + u' '
                    + QLatin1String(columnTypeName(property.type));
                if (property.name == entity->uniqueProperty)
                    definition += u" NOT NULL UNIQUE"_s;
                else if (property.defaultValue)
                    definition += u" DEFAULT "_s + sqlLiteral(*property.defaultValue);
                definitions << definition;
            }
            db->exec(u"CREATE TABLE %1 (%2)"_s.arg(table, definitions.join(u", "_s)).toStdString());
        } else {
            // Adds only what is missing; columns the model no longer names stay in the file.
            // Existing rows read the default given here, or NULL without one.
            for (const auto& property : entity->properties) {
                if (std::find(columns.begin(), columns.end(), property.name) != columns.end())
                    continue;
                QString definition = u"ALTER TABLE %1 ADD COLUMN %2 %3"_s.arg(
                    table, quotedIdentifier(property.name),
                    QLatin1String(columnTypeName(property.type)));
                if (property.defaultValue)
                    definition += u" DEFAULT "_s + sqlLiteral(*property.defaultValue);
                db->exec(definition.toStdString());
            }
            // ALTER TABLE cannot add a UNIQUE column, so uniqueness of the identity comes from an
            // index here. If rows already share an identity, building it fails and so does the
            // open.
            db->exec(
                u"CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)"_s
                    .arg(quotedIdentifier(entity->name + u"_unique_"_s + entity->uniqueProperty),
                         table, quotedIdentifier(entity->uniqueProperty))
                    .toStdString());
        }
        m_presentColumns[entity->name] = std::vector<bool>(entity->properties.size(), true);
    }
    // The version is only ever raised: a file marked 10200 stays so when a 1.1.0 schema (10100)
    // opens it.
    const int version = encodedVersion(m_schema.version());
    if (db->execAndGet("PRAGMA user_version").getInt() < version)
        db->exec("PRAGMA user_version = " + std::to_string(version));
    transaction.commit();
    // The connection only keeps the WAL alive: the pages set-up read (an index first built over
    // every row) would otherwise stay in its cache for the life of the process.
    sqlite3_db_release_memory(db->getHandle());
    m_keepAlive = std::move(db);
}

// The map is filled during setUp() and not changed later, so the returned reference stays valid as
// long as the container.
const std::vector<bool>& ModelContainer::presentColumns(const EntityDescription& entity) const
{
    const auto found = m_presentColumns.find(entity.name);
    if (found == m_presentColumns.end())
        throw ModelSchemaError("model " + entity.name.toStdString() + " is not in this store");
    return found->second;
}

} // namespace velliper

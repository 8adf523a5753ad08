#pragma once

#include "foundation/Error.h"
#include "platform/ModelSchema.h"

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace SQLite {
class Database;
}

namespace velliper {

// A failure of the object store. Codes follow the persistence errors diagnostics already know.
class ModelStoreError : public Error
{
public:
    enum Code {
        ConstraintViolation = 133021,
        SaveFailed = 134030,
        FetchFailed = 134060,
        OpenFailed = 134080,
    };
    ModelStoreError(Code code, std::exception_ptr underlying = nullptr);
};

struct ModelConfiguration
{
    QString name;
    QString filePath;
    // Opens an existing file without creating or changing anything: no tables, no columns, no
    // journal mode. Missing columns then read as their property's default.
    bool readOnly = false;
};

// One store file and the model types it holds. Opening creates the file, its tables and any
// columns added to a model since (with their defaults), in WAL mode. Immutable once open and safe
// to share between threads; each ModelContext opens its own connection on it.
class ModelContainer
{
public:
    static constexpr std::chrono::milliseconds kBusyTimeout {10000};

    // Throws ModelStoreError (OpenFailed) when the file cannot be opened or set up.
    static std::shared_ptr<ModelContainer> open(Schema schema, ModelConfiguration configuration);
    ~ModelContainer();

    const Schema& schema() const { return m_schema; }
    const ModelConfiguration& configuration() const { return m_configuration; }
    const QString& filePath() const { return m_configuration.filePath; }
    bool isReadOnly() const { return m_configuration.readOnly; }

    // Whether the file has a column for each property of `entity` (all true unless read-only).
    const std::vector<bool>& presentColumns(const EntityDescription& entity) const;

    // A new connection with the store's settings (busy time-out); used by contexts.
    std::unique_ptr<SQLite::Database> openConnection() const;

private:
    ModelContainer(Schema schema, ModelConfiguration configuration);
    void setUp();

    Schema m_schema;
    ModelConfiguration m_configuration;
    std::map<QString, std::vector<bool>> m_presentColumns;
    // Held open so that short-lived contexts do not checkpoint and recreate the WAL every time.
    std::unique_ptr<SQLite::Database> m_keepAlive;
};

QString quotedIdentifier(const QString& name);

} // namespace velliper

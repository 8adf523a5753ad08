#pragma once

#include "platform/FetchDescriptor.h"
#include "platform/ModelContainer.h"

#include <QObject>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace velliper {

// Posted on the NotificationCenter after every successful save, from the saving thread, with
// "storePath" (the file) and "entities" (names of the changed model types).
inline constexpr char16_t kModelStoreDidSaveNotification[] = u"velliper.modelStore.didSave";

// A unit of work on a store, with its own connection. Objects it fetches or inserts are tracked:
// changes made to them, inserts and deletes stay pending until save() writes all of them in one
// transaction. A fetch sees the pending state (inserted objects included, deleted ones left out,
// changed ones judged by their current values); unchanged objects are refreshed from the file, so
// saves by other contexts and processes show up. One fetch returns the same object for the same
// record every time.
//
// A context is used by one thread at a time. Saving writes only the properties this context
// changed, so two contexts that change different properties of one record both keep their change;
// a record another writer deleted stays deleted.
class ModelContext : public QObject
{
    Q_OBJECT
public:
    // Throws ModelStoreError (OpenFailed) when no connection can be opened.
    explicit ModelContext(std::shared_ptr<ModelContainer> container, QObject* parent = nullptr);
    ~ModelContext() override;

    const std::shared_ptr<ModelContainer>& container() const { return m_container; }

    // Throws ModelStoreError (FetchFailed) when the file cannot be read. Records that no longer
    // decode (a value outside its type) are skipped.
    template<typename T>
    std::vector<std::shared_ptr<T>> fetch(const FetchDescriptor<T>& descriptor = {});

    // Tracks a new object; inserting a deleted object again cancels the delete.
    template<typename T>
    void insert(const std::shared_ptr<T>& object);

    // Deletes a tracked object; an object inserted since the last save is simply forgotten.
    // Throws ModelSchemaError for an object this context does not track.
    template<typename T>
    void remove(const std::shared_ptr<T>& object);

    // Deletes the record of T with this identity, also one that this version cannot decode (which
    // no fetch returns); pending until save() like remove(). A tracked object with the identity is
    // deleted with it, an unsaved one forgotten. Throws ModelSchemaError for a type without an
    // identity property.
    template<typename T, typename V>
    void removeByIdentity(const V& identity);

    bool hasChanges() const;

    // Writes every pending change in one transaction. On failure nothing reaches the file, the
    // changes stay pending, and ModelStoreError is thrown (ConstraintViolation when an identity
    // is taken, SaveFailed otherwise). A record this version cannot decode does not hold its
    // identity: a write of that identity replaces it (and logs so). Emits didSave after a save
    // that wrote something.
    void save();

    // How many saves of this process that change `entity` have begun (before their transaction)
    // and ended (after their notice was posted, or failed). A read may hold a save's data before
    // that save's notice comes: a save begun before the read ended may be in it. Any thread.
    struct SaveCounts
    {
        std::uint64_t begun = 0;
        std::uint64_t ended = 0;
    };
    static SaveCounts saveCounts(const QString& entity);

    // Drops pending changes: inserts are forgotten, deletes cancelled, changed objects get their
    // stored values back.
    void rollback();

    // Lets go of what a long-lived context keeps that no pending change needs: the objects
    // without a pending change and the connection's page cache. Those objects stay valid for
    // whoever holds them but are no longer this context's: a later fetch makes new objects for
    // their records.
    void trimMemory();

Q_SIGNALS:
    void didSave(const QStringList& entityNames);

private:
    struct EntityOps
    {
        const EntityDescription* entity;
        std::vector<StoredValue> (*row)(const void*);
        StoredValue (*read)(const void*, int);
        std::shared_ptr<void> (*make)(const std::vector<StoredValue>&);
        bool (*assign)(void*, const std::vector<StoredValue>&);
    };

    struct Tracked
    {
        std::shared_ptr<void> object;
        qint64 rowId = 0; // 0 until saved
        std::vector<StoredValue> stored;
        bool deleted = false;
    };

    struct Registry
    {
        const EntityOps* ops = nullptr;
        std::unordered_map<const void*, std::unique_ptr<Tracked>> byObject;
        std::unordered_map<qint64, Tracked*> byRowId;
        std::vector<Tracked*> inserted; // unsaved inserts in insertion order
        std::vector<StoredValue> removedIdentities; // unsaved removeByIdentity() calls
    };

    template<typename T>
    static const EntityOps& opsFor();

    Registry& registry(const EntityOps& ops);
    std::vector<Tracked*> fetchTracked(Registry& registry,
                                       const std::vector<Condition>& conditions);
    static void sortTracked(const EntityOps& ops, std::vector<Tracked*>& tracked,
                            const std::vector<SortDescriptor>& sortBy);
    void insertErased(const EntityOps& ops, std::shared_ptr<void> object);
    void removeErased(const EntityOps& ops, const void* object);
    void removeIdentityErased(const EntityOps& ops, const StoredValue& identity);
    bool removeUndecodableHolder(const EntityOps& ops, const StoredValue& identity);
    // Runs a write of `row`; when the identity it writes is held by a record that does not
    // decode, that record goes and the write runs again. Returns the changed row count.
    int executeWrite(SQLite::Statement& statement, const EntityOps& ops,
                     const std::vector<StoredValue>& row);
    static bool isChanged(const Registry& registry, const Tracked& tracked);

    std::shared_ptr<ModelContainer> m_container;
    std::unique_ptr<SQLite::Database> m_db;
    std::map<QString, Registry> m_registries;
};

template<typename T>
const ModelContext::EntityOps& ModelContext::opsFor()
{
    static const EntityOps ops {
        &ModelTraits<T>::description().entity(),
        [](const void* object) {
            return ModelTraits<T>::description().row(*static_cast<const T*>(object));
        },
        [](const void* object, int index) {
            return ModelTraits<T>::description().read(*static_cast<const T*>(object), index);
        },
        [](const std::vector<StoredValue>& row) -> std::shared_ptr<void> {
            auto object = std::make_shared<T>();
            if (!ModelTraits<T>::description().assign(*object, row))
                return nullptr;
            return object;
        },
        [](void* object, const std::vector<StoredValue>& row) {
            return ModelTraits<T>::description().assign(*static_cast<T*>(object), row);
        },
    };
    return ops;
}

template<typename T>
std::vector<std::shared_ptr<T>> ModelContext::fetch(const FetchDescriptor<T>& descriptor)
{
    const EntityOps& ops = opsFor<T>();
    std::vector<Tracked*> tracked = fetchTracked(registry(ops), descriptor.conditions);
    if (descriptor.filter) {
        std::erase_if(tracked, [&](const Tracked* t) {
            return !descriptor.filter(*static_cast<const T*>(t->object.get()));
        });
    }
    sortTracked(ops, tracked, descriptor.sortBy);
    if (descriptor.fetchLimit
        && qsizetype(tracked.size()) > std::max<qsizetype>(0, *descriptor.fetchLimit))
        tracked.resize(size_t(std::max<qsizetype>(0, *descriptor.fetchLimit)));
    std::vector<std::shared_ptr<T>> objects;
    objects.reserve(tracked.size());
    for (const Tracked* t : tracked)
        objects.push_back(std::static_pointer_cast<T>(t->object));
    return objects;
}

template<typename T>
void ModelContext::insert(const std::shared_ptr<T>& object)
{
    insertErased(opsFor<T>(), object);
}

template<typename T>
void ModelContext::remove(const std::shared_ptr<T>& object)
{
    removeErased(opsFor<T>(), object.get());
}

template<typename T, typename V>
void ModelContext::removeByIdentity(const V& identity)
{
    removeIdentityErased(opsFor<T>(), toStoredValue(identity));
}

} // namespace velliper

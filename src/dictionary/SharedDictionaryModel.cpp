/*
 * Opens the store that dictionary entries and memories share, hands out one container per process
 * and copies entries over from the older default store. container() tries the app group folder
 * first and the default store second, and keeps the outcome even when both fail, so callers must
 * expect null. The migration compares old entries with the shared ones by id and by entryKey(),
 * and leaves a record for each one it has dealt with, so that a later run passes it over.
 */
#include "dictionary/SharedDictionaryModel.h"

#include "core/PinyinCandidateResolver.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/TestHooks.h"
#include "platform/ModelContext.h"

#include <QSet>

#include <optional>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// An empty optional means that opening was not tried yet, a null pointer inside it that both
// attempts failed. Without this difference each call after a failure would try both stores again.
struct ContainerSlot
{
    std::mutex mutex;
    std::optional<std::shared_ptr<ModelContainer>> value;
};

ContainerSlot& containerSlot()
{
    // Allocated and never freed, so the slot outlives static destruction. After the reset hook has
    // emptied it, the next container() call opens a store afresh.
    static ContainerSlot* slot = [] {
        auto* created = new ContainerSlot;
        registerTestReset([created] {
            std::lock_guard lock(created->mutex);
            created->value.reset();
        });
        return created;
    }();
    return *slot;
}

std::shared_ptr<ModelContainer> openFallbackContainer()
{
    return ModelContainer::open(SharedDictionaryModel::schema(),
                                {u"default"_s, SharedDictionaryModel::defaultStorePath(), false});
}

} // namespace

const ModelDescription<LegacyDictionaryMigrationRecord>&
ModelTraits<LegacyDictionaryMigrationRecord>::description()
{
    using R = LegacyDictionaryMigrationRecord;
    static const auto description = ModelDescription<R>(u"LegacyDictionaryMigration"_s)
                                        .property(u"id"_s, &R::id)
                                        .property(u"migratedAt"_s, &R::migratedAt)
                                        .unique(u"id"_s);
    return description;
}

const Schema& SharedDictionaryModel::schema()
{
    static const Schema schema
        = Schema::of<DictionaryEntry, FavoriteShortcut, LegacyDictionaryMigrationRecord>(
            QString::fromUtf16(kSchemaVersion));
    return schema;
}

std::shared_ptr<ModelContainer> SharedDictionaryModel::makeContainer()
{
    const QString folder = paths::appGroupContainer();
    // Thrown, not returned as null, so that container() treats a missing group folder like any
    // other failure to open and goes on to the fallback.
    if (folder.isEmpty())
        throw ModelStoreError(ModelStoreError::OpenFailed);
    return ModelContainer::open(schema(),
                                {QString::fromUtf16(kStoreName),
                                 folder + u'/' + QString::fromUtf16(kStoreFileName), false});
}

std::shared_ptr<ModelContainer> SharedDictionaryModel::container()
{
    ContainerSlot& slot = containerSlot();
    // Held while the store is opened: threads that arrive meanwhile wait and get the same
    // container instead of opening a second one.
    std::lock_guard lock(slot.mutex);
    if (!slot.value) {
        std::shared_ptr<ModelContainer> opened;
        try {
            opened = makeContainer();
        } catch (const std::exception& e) {
            qCWarning(lcDictionary())
                << "[Dictionary] store.open_failed" << describeDiagnosticError(e);
            try {
                opened = openFallbackContainer();
            } catch (const std::exception& fallback) {
                qCWarning(lcDictionary())
                    << "[Dictionary] store.fallback_failed" << describeDiagnosticError(fallback);
            }
        }
        slot.value = std::move(opened);
    }
    return *slot.value;
}

std::mutex& SharedDictionaryModel::contextAccessLock()
{
    static std::mutex lock;
    return lock;
}

// Both the fallback's file and the migration's source. If container() fell back to it, the
// migration meets the same entries on both sides, finds their ids present and adds records without
// copies.
QString SharedDictionaryModel::defaultStorePath()
{
    return paths::dataHome() + u'/' + QString::fromUtf16(paths::kApplicationFolderName)
        + u"/default.store"_s;
}

// Entries with equal keys count as the same term in the migration. The trigger takes part for
// custom phrases alone and in normalised form, so the triggers "Li 1" and "li" give the same key
// for the same term.
QString SharedDictionaryModel::entryKey(const DictionaryEntry& entry)
{
    QString key = DictionaryEntry::rawValue(entry.entryType);
    if (entry.entryType == DictionaryEntry::EntryType::CustomPhrase)
        key += u'|' + PinyinCandidateResolver::normalize(entry.trigger);
    return key + u'|' + entry.userTermText();
}

void SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded()
{
    std::shared_ptr<ModelContainer> legacy;
    try {
        legacy
            = ModelContainer::open(Schema::of<DictionaryEntry>(QString::fromUtf16(kSchemaVersion)),
                                   {u"default"_s, defaultStorePath(), true});
    } catch (...) {
        return; // no legacy store: the usual case
    }

    try {
        ModelContext legacyContext(legacy);
        const auto shared = container();
        if (!shared)
            return;
        ModelContext context(shared);

        std::vector<std::shared_ptr<DictionaryEntry>> legacyEntries;
        try {
            legacyEntries = legacyContext.fetch<DictionaryEntry>();
        } catch (...) { }
        // A failed fetch also ends here, with the list still empty; no record has been written, so
        // a later run tries again.
        if (legacyEntries.empty())
            return;

        std::vector<std::shared_ptr<DictionaryEntry>> sharedEntries;
        std::vector<std::shared_ptr<LegacyDictionaryMigrationRecord>> records;
        try {
            sharedEntries = context.fetch<DictionaryEntry>();
            records = context.fetch<LegacyDictionaryMigrationRecord>();
        } catch (...) {
            // Without knowing what the store holds, copying could bring back deleted entries.
            return;
        }

        QSet<QString> keys;
        QSet<QUuid> ids;
        for (const auto& entry : sharedEntries) {
            keys.insert(entryKey(*entry));
            ids.insert(entry->id);
        }
        QSet<QUuid> migrated;
        for (const auto& record : records)
            migrated.insert(record->id);

        int copied = 0;
        const Timestamp now = Timestamp::now();
        for (const auto& old : legacyEntries) {
            if (migrated.contains(old->id))
                continue;
            // Recorded before the duplicate check, so an entry that is skipped below gets its
            // record too. If the user later deletes the matching shared entry, the next run finds
            // the record and does not bring the term back.
            migrated.insert(old->id);
            context.insert(std::make_shared<LegacyDictionaryMigrationRecord>(
                LegacyDictionaryMigrationRecord {old->id, now}));
            // Either match keeps the shared entry as it is: the same term under another id, or the
            // same id with a changed term. Inserting an id the store already holds would make the
            // save fail.
            if (keys.contains(entryKey(*old)) || ids.contains(old->id))
                continue;
            // The old aliases come along, but the attempt count starts again at 0 and no earlier
            // failure is carried over.
            auto copy = std::make_shared<DictionaryEntry>(
                old->id, old->pattern, old->replacement, old->entryType, old->trigger,
                old->phraseText, old->isDisabled, old->source, old->isRegex, old->priority,
                old->isAutoHotword, old->usageCount, old->pronunciationAliasesText, 0, QString());
            context.insert(copy);
            ids.insert(old->id);
            ++copied;
        }
        try {
            // Records and copies go into one save; when it throws, the context is dropped with its
            // inserts unsaved.
            context.save();
        } catch (...) {
            return;
        }
        if (copied > 0)
            qCInfo(lcDictionary()) << "[Dictionary] legacy.migrated count=" << copied;
    } catch (...) {
        // Opening a context failed: the migration does nothing.
    }
}

} // namespace velliper

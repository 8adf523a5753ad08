#pragma once

#include "dictionary/DictionaryEntry.h"
#include "dictionary/FavoriteShortcut.h"
#include "platform/ModelContainer.h"

#include <memory>
#include <mutex>

namespace velliper {

// A legacy entry the migration has dealt with (copied, or left out as a duplicate), so that it is
// never copied again, even after the user deleted or edited the copy.
struct LegacyDictionaryMigrationRecord
{
    QUuid id; // the legacy entry's id
    Timestamp migratedAt;
};

template<>
struct ModelTraits<LegacyDictionaryMigrationRecord>
{
    static const ModelDescription<LegacyDictionaryMigrationRecord>& description();
};

// The one object store of dictionary entries and memories, "VelliperDictionary" in the app-group
// container shared with the input method.
class SharedDictionaryModel
{
public:
    static constexpr char16_t kStoreName[] = u"VelliperDictionary";
    static constexpr char16_t kStoreFileName[] = u"VelliperDictionary.sqlite";
    static constexpr char16_t kSchemaVersion[] = u"1.0.0";

    static const Schema& schema();

    // A new container over the app-group store; throws ModelStoreError when it cannot be opened.
    static std::shared_ptr<ModelContainer> makeContainer();

    // The process-wide container, opened on first use: the app-group store, else the
    // application's default store; null when neither opens (for the rest of the process).
    static std::shared_ptr<ModelContainer> container();

    // Held by the short-lived store operations around their own context (see
    // DictionaryPhraseStore). Not recursive.
    static std::mutex& contextAccessLock();

    // Copies entries of the application's earlier default-location store into the shared store,
    // each legacy entry at most once, never under an id the store already has. Never throws.
    static void migrateLegacyDefaultStoreIfNeeded();

    // The application's default store: where the legacy store lives and the fallback container.
    static QString defaultStorePath();

    // "<type>|<normalised trigger>|<term>" for custom phrases, "<type>|<term>" otherwise: what
    // counts as the same entry when copying.
    static QString entryKey(const DictionaryEntry& entry);
};

} // namespace velliper

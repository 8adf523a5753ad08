#include "memories/FavoriteShortcutStore.h"

#include "dictionary/SharedDictionaryModel.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TestHooks.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "platform/ModelContext.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

struct CacheState
{
    std::mutex cacheLock;
    std::map<bool, std::vector<FavoriteShortcutSnapshot>> cachedShortcuts;
    // Raised by every invalidation: a load that started under an older generation may have read
    // the store before the save and must not be cached.
    quint64 generation = 0;
    std::function<void()> afterLoadHook;
    QObject saveObserver;
};

void invalidate(CacheState& state)
{
    std::lock_guard guard(state.cacheLock);
    state.cachedShortcuts.clear();
    ++state.generation;
}

CacheState& cacheState()
{
    static CacheState* state = [] {
        auto* created = new CacheState;
        // Direct: the cache is emptied on the saving thread before save() returns, so no reader
        // sees the old list after a save that it could have observed.
        QObject::connect(
            &NotificationCenter::shared(), &NotificationCenter::posted, &created->saveObserver,
            [created](const Notification& notification) {
                if (notification.name != QStringView(kModelStoreDidSaveNotification))
                    return;
                const QStringList entities
                    = notification.userInfo.value(u"entities"_s).toStringList();
                if (entities.contains(ModelTraits<FavoriteShortcut>::description().entity().name))
                    invalidate(*created);
            },
            Qt::DirectConnection);
        registerTestReset([created] {
            invalidate(*created);
            std::lock_guard guard(created->cacheLock);
            created->afterLoadHook = nullptr;
        });
        return created;
    }();
    return *state;
}

using RecordList = std::vector<std::shared_ptr<FavoriteShortcut>>;

RecordList fetchAllByModificationDescending(ModelContext& context)
{
    try {
        return context.fetch(FetchDescriptor<FavoriteShortcut>().sortedBy(
            u"modifiedAt"_s, SortDescriptor::Order::Reverse));
    } catch (const std::exception&) {
        return {}; // a failing fetch reads as an empty store
    }
}

std::vector<FavoriteShortcutSnapshot> orderedSnapshots(const RecordList& records,
                                                       bool includeDisabled)
{
    std::vector<FavoriteShortcutSnapshot> snapshots;
    snapshots.reserve(records.size());
    for (const auto& record : records) {
        if (includeDisabled || record->enabled)
            snapshots.push_back(FavoriteShortcutSnapshot::of(*record));
    }
    std::stable_sort(snapshots.begin(), snapshots.end(), FavoriteShortcutStore::preferredOrder);
    return snapshots;
}

// One load under the context lock; nothing when the store is unavailable.
std::optional<std::vector<FavoriteShortcutSnapshot>> loadShortcutsFromStore(bool includeDisabled)
{
    std::lock_guard contextLock(SharedDictionaryModel::contextAccessLock());
    const auto container = SharedDictionaryModel::container();
    if (!container)
        return std::nullopt;
    try {
        ModelContext context(container);
        return orderedSnapshots(fetchAllByModificationDescending(context), includeDisabled);
    } catch (const std::exception&) {
        return std::nullopt; // no connection: as if the store were missing
    }
}

// Rebuilds both lists from the context (the caller holds the context lock) and rewrites the
// input-method snapshot.
void refreshCache(ModelContext& context)
{
    const auto all = orderedSnapshots(fetchAllByModificationDescending(context), true);
    std::vector<FavoriteShortcutSnapshot> enabled;
    std::copy_if(all.begin(), all.end(), std::back_inserter(enabled),
                 [](const FavoriteShortcutSnapshot& s) { return s.enabled; });
    {
        CacheState& state = cacheState();
        std::lock_guard guard(state.cacheLock);
        state.cachedShortcuts = {{false, std::move(enabled)}, {true, all}};
        ++state.generation;
    }
    InputMethodFavoriteShortcutSnapshotStore::save(all);
}

} // namespace

bool FavoriteShortcutStore::preferredOrder(const FavoriteShortcutSnapshot& a,
                                           const FavoriteShortcutSnapshot& b)
{
    return memoryDisplayOrder(a, b);
}

std::vector<FavoriteShortcutSnapshot> FavoriteShortcutStore::shortcuts(bool includeDisabled)
{
    CacheState& state = cacheState();
    quint64 generation = 0;
    std::function<void()> afterLoad;
    {
        std::lock_guard guard(state.cacheLock);
        const auto cached = state.cachedShortcuts.find(includeDisabled);
        if (cached != state.cachedShortcuts.end())
            return cached->second;
        generation = state.generation;
        afterLoad = state.afterLoadHook;
    }
    auto loaded = loadShortcutsFromStore(includeDisabled);
    if (!loaded)
        return {};
    if (afterLoad)
        afterLoad();
    std::lock_guard guard(state.cacheLock);
    if (state.generation == generation)
        state.cachedShortcuts[includeDisabled] = *loaded;
    return std::move(*loaded);
}

void FavoriteShortcutStore::updateUsage(const QUuid& id, qint64 usageCount)
{
    cacheState(); // observe saves before the first one
    std::lock_guard contextLock(SharedDictionaryModel::contextAccessLock());
    const auto container = SharedDictionaryModel::container();
    if (!container)
        return;
    try {
        ModelContext context(container);
        RecordList records;
        try {
            records = context.fetch<FavoriteShortcut>();
        } catch (const std::exception&) {
            return;
        }
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&](const auto& record) { return record->id == id; });
        if (found == records.end())
            return;
        (*found)->usageCount = std::max<qint64>(usageCount, 0);
        context.save();
        refreshCache(context);
    } catch (const std::exception&) {
        // A failed save is dropped with the context; the cache keeps its lists.
    }
}

void FavoriteShortcutStore::invalidateCache()
{
    invalidate(cacheState());
}

void FavoriteShortcutStore::setAfterLoadHookForTesting(std::function<void()> hook)
{
    CacheState& state = cacheState();
    std::lock_guard guard(state.cacheLock);
    state.afterLoadHook = std::move(hook);
}

} // namespace velliper

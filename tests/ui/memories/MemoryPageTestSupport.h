/*
 * Supplies the memory page's tests with data, a clock and services. memory() builds a value,
 * seed() writes such values to the shared store, and storedMemories() reads them back through a
 * context of its own, so tests see what was saved and not what a page holds. recordingServices()
 * connects a page to an AccountCalls record and a clock, both kept by the test.
 */
#pragma once

#include "UiTestSupport.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Clock.h"
#include "platform/ModelContext.h"
#include "support/PrintQString.h"
#include "ui/memories/FavoriteShortcutListView.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace velliper::test {

inline Timestamp at(double secondsSince1970)
{
    return Timestamp::fromSecondsSince1970(secondsSince1970);
}

// Wall time that moves only when the test sets it.
class FixedWallClock : public Clock
{
public:
    double uptime() const override { return 0; }
    double continuous() const override { return 0; }
    QDateTime now() const override { return m_now; }
    void set(double secondsSince1970)
    {
        // Converts to whole milliseconds: 1.25 becomes 1250, and finer fractions are cut off.
        m_now = QDateTime::fromMSecsSinceEpoch(qint64(secondsSince1970 * 1000), Qt::UTC);
    }

private:
    // Starts 50,000,000 seconds after the default time of memory(), so samples lie in the past.
    QDateTime m_now = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, Qt::UTC);
};

inline FavoriteShortcut memory(const QString& modifier, const QString& subject,
                               const QString& content, double modified = 1'700'000'000,
                               bool enabled = true,
                               FavoriteShortcut::Kind kind = FavoriteShortcut::Kind::ManualText,
                               const QStringList& aliases = {})
{
    // Each call makes a new id, so equal texts still give distinct memories. Kinds other than
    // ManualText get a fixed contact identifier.
    return FavoriteShortcut(QUuid::createUuid(), modifier, subject, aliases, content, kind,
                            kind == FavoriteShortcut::Kind::ManualText ? QString()
                                                                       : QStringLiteral("c-1|x"),
                            enabled, 0, at(modified), at(modified));
}

inline void seed(const std::vector<FavoriteShortcut>& shortcuts)
{
    // Taken before the context is created and released after it is destroyed.
    std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
    ModelContext context(SharedDictionaryModel::container());
    for (const FavoriteShortcut& shortcut : shortcuts)
        context.insert(std::make_shared<FavoriteShortcut>(shortcut));
    // One save covers the whole list. Memories already stored stay.
    context.save();
}

inline std::vector<FavoriteShortcut> storedMemories()
{
    std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
    ModelContext context(SharedDictionaryModel::container());
    std::vector<FavoriteShortcut> result;
    for (const auto& record : context.fetch<FavoriteShortcut>())
        result.push_back(*record);
    return result;
}

inline std::optional<FavoriteShortcut> storedMemory(const QUuid& id)
{
    for (const FavoriteShortcut& shortcut : storedMemories()) {
        if (shortcut.id == id)
            return shortcut;
    }
    return std::nullopt;
}

// What the page asked of the account side.
struct AccountCalls
{
    int syncs = 0;
    bool syncResult = true;
    // In the order of the calls, with the deletion time the page passed.
    std::vector<std::pair<QUuid, Timestamp>> deletes;
};

// Page services over the real shared store, with the account side recorded.
inline MemoryPageServices recordingServices(const std::shared_ptr<AccountCalls>& calls,
                                            const Clock* clock)
{
    MemoryPageServices services;
    services.syncAll = [calls](QString) -> QCoro::Task<bool> {
        ++calls->syncs;
        // Read when the sync runs, so a test may change it after the page is built.
        co_return calls->syncResult;
    };
    services.deleteRemote = [calls](QUuid id, Timestamp at) -> QCoro::Task<> {
        calls->deletes.emplace_back(id, at);
        co_return;
    };
    // Not owned: the clock must outlive the page that gets these services.
    services.clock = clock;
    return services;
}

} // namespace velliper::test

/*
 * Filters the page's memories by a substring query and turns the matches into maps for QML. A
 * changed query and a new item list both lead to update(), which recomputes the whole result list
 * and signals once. The constructor skips that step because an empty query has no results.
 */
#include "ui/memories/FavoriteShortcutSearch.h"

#include "foundation/Uuid.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velliper {

std::vector<MemorySearchItem> filterMemorySearchItems(const std::vector<MemorySearchItem>& items,
                                                      const QString& query)
{
    const QString needle = query.trimmed();
    std::vector<MemorySearchItem> results;
    // QString::contains() is true for an empty needle, so without this check a blank query would
    // match everything.
    if (needle.isEmpty())
        return results;
    for (const MemorySearchItem& item : items) {
        if (item.title.contains(needle, Qt::CaseInsensitive)
            || item.content.contains(needle, Qt::CaseInsensitive))
            results.push_back(item);
    }
    return results;
}

QVariantMap memorySearchItemMap(const MemorySearchItem& item)
{
    return {{u"id"_s, uuidString(item.id)},
            {u"title"_s, item.title},
            {u"content"_s, item.content},
            {u"enabled"_s, item.enabled}};
}

FavoriteShortcutSearch::FavoriteShortcutSearch(std::vector<MemorySearchItem> items, QObject* parent)
    : QObject(parent)
    , m_items(std::move(items))
{ }

void FavoriteShortcutSearch::setQuery(const QString& query)
{
    // Compares the untrimmed text: going from "a" to "a " still signals, though the results stay
    // the same.
    if (m_query == query)
        return;
    m_query = query;
    update();
}

void FavoriteShortcutSearch::setItems(std::vector<MemorySearchItem> items)
{
    m_items = std::move(items);
    update();
}

void FavoriteShortcutSearch::update()
{
    m_results = filterMemorySearchItems(m_items, m_query);
    Q_EMIT resultsChanged();
}

QVariantList FavoriteShortcutSearch::resultList() const
{
    QVariantList list;
    for (const MemorySearchItem& item : m_results)
        list.append(memorySearchItemMap(item));
    return list;
}

} // namespace velliper

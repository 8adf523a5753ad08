#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velliper {

// One listed memory as the search sees it: its display title and its content as stored.
struct MemorySearchItem
{
    QUuid id;
    QString title;
    QString content;
    bool enabled = true;

    friend bool operator==(const MemorySearchItem&, const MemorySearchItem&) = default;
};

// The items whose title or content contains the query trimmed of white space and line breaks,
// ignoring case, in the given order; none for a blank query.
std::vector<MemorySearchItem> filterMemorySearchItems(const std::vector<MemorySearchItem>& items,
                                                      const QString& query);

// An open memory search (the desktop sheet or the phone-style panel): the query and its results
// over the items the page lists, which the page replaces whenever its list changes, so a deleted
// memory leaves the results while the query stays. Each result is a map of "id" (upper-case
// UUID text), "title", "content" and "enabled".
//
// Main thread only. Made by the memory page when the search opens, so every search starts empty.
class FavoriteShortcutSearch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory page")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList results READ resultList NOTIFY resultsChanged)

public:
    explicit FavoriteShortcutSearch(std::vector<MemorySearchItem> items, QObject* parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    void setItems(std::vector<MemorySearchItem> items);
    const std::vector<MemorySearchItem>& results() const { return m_results; }
    QVariantList resultList() const;

Q_SIGNALS:
    void resultsChanged();

private:
    void update();

    std::vector<MemorySearchItem> m_items;
    std::vector<MemorySearchItem> m_results;
    QString m_query;
};

// The QML form of a search item (also the page's rows).
QVariantMap memorySearchItemMap(const MemorySearchItem& item);

} // namespace velliper

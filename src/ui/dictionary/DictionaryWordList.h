#pragma once

#include <QAbstractListModel>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velliper {

// One listed word as the page and the search sheet draw it.
struct DictionaryWordRow
{
    QUuid id;
    QString phraseText;
    bool isCustom = true; // typed or edited by the user, not learned

    bool operator==(const DictionaryWordRow&) const = default;
};

// The steps that make one list of rows into another: worked out on any thread, applied to the
// list that holds the first (DictionaryWordList::apply).
struct DictionaryWordChanges
{
    // Removed rows, from the back.
    struct Removal
    {
        int first;
        int last;
    };
    // Then, in the new list's order, rows inserted or changed in place.
    struct Step
    {
        enum Kind { Insert, Change } kind;
        int first;
        std::vector<DictionaryWordRow> rows;
    };

    qsizetype fromCount = 0; // rows of the list they apply to
    bool reset = false; // the whole list replaced by resetRows
    std::vector<DictionaryWordRow> resetRows;
    std::vector<Removal> removals;
    std::vector<Step> steps;

    bool isEmpty() const { return !reset && removals.empty() && steps.empty(); }
};

// The words of the dictionary page (or of its search sheet) for a ListView: roles "wordId"
// (the upper-case id), "phraseText" and "isCustom". A new list is applied row by row (rows
// removed, inserted and changed where they are), so a view keeps the delegates of the rows that
// stay and builds only what came in; only a change that would take many separate steps (a list
// rebuilt in another order) resets the model.
//
// Main thread only, but for changes(); nothing throws.
class DictionaryWordList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the dictionary page's model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { WordIdRole = Qt::UserRole + 1, PhraseTextRole, IsCustomRole };

    using QAbstractListModel::QAbstractListModel;

    const std::vector<DictionaryWordRow>& rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    // Makes the list `rows`; rows are told apart by id (ids are unique).
    void setRows(std::vector<DictionaryWordRow> rows);
    // The steps from `from` to `to`, for apply() on a list that holds `from`. Any thread.
    static DictionaryWordChanges changes(const std::vector<DictionaryWordRow>& from,
                                         std::vector<DictionaryWordRow> to);
    void apply(DictionaryWordChanges changes);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    void reset(std::vector<DictionaryWordRow> rows);

    std::vector<DictionaryWordRow> m_rows;
};

} // namespace velliper

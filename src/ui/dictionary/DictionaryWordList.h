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

// The words of the dictionary page (or of its search sheet) for a ListView: roles "wordId"
// (the upper-case id), "phraseText" and "isCustom". A new list is applied row by row (rows
// removed, inserted and changed where they are), so a view keeps the delegates of the rows that
// stay and builds only what came in; only a change that would take many separate steps (a list
// rebuilt in another order) resets the model.
//
// Main thread only; nothing throws.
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

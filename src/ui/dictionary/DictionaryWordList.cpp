#include "ui/dictionary/DictionaryWordList.h"

#include "foundation/Uuid.h"

#include <QHash>

#include <algorithm>

namespace velliper {

namespace {

// Beyond this many separate inserts and removals a reset is cheaper for a view: it builds only
// the rows in sight, while each step shifts every row behind it.
constexpr size_t kMaxSteps = 64;

// Flags the members of one longest strictly increasing run (not necessarily contiguous) of the
// non-negative values: the rows that can stay where they are.
std::vector<bool> longestIncreasing(const std::vector<int>& values)
{
    std::vector<int> tails; // smallest last value of a run of each length
    std::vector<size_t> tailAt; // where that value is
    std::vector<std::ptrdiff_t> previous(values.size(), -1);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0)
            continue;
        const size_t length
            = size_t(std::lower_bound(tails.begin(), tails.end(), values[i]) - tails.begin());
        if (length > 0)
            previous[i] = std::ptrdiff_t(tailAt[length - 1]);
        if (length == tails.size()) {
            tails.push_back(values[i]);
            tailAt.push_back(i);
        } else {
            tails[length] = values[i];
            tailAt[length] = i;
        }
    }
    std::vector<bool> members(values.size(), false);
    for (std::ptrdiff_t i = tailAt.empty() ? -1 : std::ptrdiff_t(tailAt.back()); i >= 0;
         i = previous[size_t(i)])
        members[size_t(i)] = true;
    return members;
}

size_t runsOfFalse(const std::vector<bool>& flags)
{
    size_t runs = 0;
    for (size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i] && (i == 0 || flags[i - 1]))
            ++runs;
    }
    return runs;
}

} // namespace

void DictionaryWordList::setRows(std::vector<DictionaryWordRow> rows)
{
    if (rows == m_rows)
        return;
    QHash<QUuid, int> position;
    position.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        position.insert(rows[i].id, int(i));
    if (size_t(position.size()) != rows.size()) {
        reset(std::move(rows));
        return;
    }
    std::vector<int> target(m_rows.size());
    for (size_t j = 0; j < m_rows.size(); ++j)
        target[j] = position.value(m_rows[j].id, -1);
    const std::vector<bool> stays = longestIncreasing(target);
    std::vector<bool> present(rows.size(), false); // in the new list, a row that stays
    for (size_t j = 0; j < m_rows.size(); ++j) {
        if (stays[j])
            present[size_t(target[j])] = true;
    }
    if (runsOfFalse(stays) + runsOfFalse(present) > kMaxSteps) {
        reset(std::move(rows));
        return;
    }

    const int before = count();
    for (size_t end = m_rows.size(); end > 0;) {
        if (stays[end - 1]) {
            --end;
            continue;
        }
        size_t start = end;
        while (start > 0 && !stays[start - 1])
            --start;
        beginRemoveRows({}, int(start), int(end) - 1);
        m_rows.erase(m_rows.begin() + std::ptrdiff_t(start), m_rows.begin() + std::ptrdiff_t(end));
        endRemoveRows();
        end = start;
    }
    // What stays is now in the new order; the new rows go in between, and changed rows change
    // in place.
    for (size_t i = 0; i < rows.size();) {
        const size_t start = i;
        if (!present[i]) {
            while (i < rows.size() && !present[i])
                ++i;
            beginInsertRows({}, int(start), int(i) - 1);
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(start),
                          std::make_move_iterator(rows.begin() + std::ptrdiff_t(start)),
                          std::make_move_iterator(rows.begin() + std::ptrdiff_t(i)));
            endInsertRows();
            continue;
        }
        while (i < rows.size() && present[i] && !(m_rows[i] == rows[i])) {
            m_rows[i] = std::move(rows[i]);
            ++i;
        }
        if (i > start)
            Q_EMIT dataChanged(index(int(start)), index(int(i) - 1));
        else
            ++i;
    }
    if (count() != before)
        Q_EMIT countChanged();
}

void DictionaryWordList::reset(std::vector<DictionaryWordRow> rows)
{
    const int before = count();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

int DictionaryWordList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant DictionaryWordList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DictionaryWordRow& row = m_rows[size_t(index.row())];
    switch (role) {
    case WordIdRole:
        return uuidString(row.id);
    case PhraseTextRole:
    case Qt::DisplayRole:
        return row.phraseText;
    case IsCustomRole:
        return row.isCustom;
    default:
        return {};
    }
}

QHash<int, QByteArray> DictionaryWordList::roleNames() const
{
    return {{WordIdRole, "wordId"}, {PhraseTextRole, "phraseText"}, {IsCustomRole, "isCustom"}};
}

} // namespace velliper

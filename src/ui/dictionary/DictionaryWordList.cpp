/*
 * Brings a view from one list of words to another by removing, inserting and changing rows, so
 * that rows present in both can stay. `changes` touches no model and so can run on the pool: it
 * finds the rows that keep their order and describes the rest as removals and steps, or as a reset
 * when there are too many. `apply` carries this out on m_rows, which must still hold the rows the
 * changes were worked out from. Removals go first, then the steps in ascending order, as each
 * position counts on those before it being done.
 */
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
    // With values 2, 0, 1, -1, 3 the tails end as 0, 1, 3 and the flagged members are those at 1,
    // 2 and 4. The row with value 2 has to move, and the one with -1 is gone.
    std::vector<int> tails; // smallest last value of a run of each length
    std::vector<size_t> tailAt; // where that value is
    std::vector<std::ptrdiff_t> previous(values.size(), -1);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0)
            continue;
        // lower_bound finds the first tail not less than the value, so an equal value replaces a
        // tail instead of making a run longer. That keeps runs strictly increasing.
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
    // Follows the links back from the end of the longest run. tailAt itself may mix positions from
    // different runs, so it cannot be used as the answer.
    for (std::ptrdiff_t i = tailAt.empty() ? -1 : std::ptrdiff_t(tailAt.back()); i >= 0;
         i = previous[size_t(i)])
        members[size_t(i)] = true;
    return members;
}

// Each run becomes one removal or one insert: false, true, false, false counts as 2.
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

DictionaryWordChanges DictionaryWordList::changes(const std::vector<DictionaryWordRow>& from,
                                                  std::vector<DictionaryWordRow> to)
{
    DictionaryWordChanges changes;
    changes.fromCount = qsizetype(from.size());
    if (to == from)
        return changes;
    // Moves `to` away, so it may be used only before the steps below start taking rows out of it.
    const auto reset = [&] {
        changes.reset = true;
        changes.resetRows = std::move(to);
        return std::move(changes);
    };
    QHash<QUuid, int> position;
    position.reserve(qsizetype(to.size()));
    for (size_t i = 0; i < to.size(); ++i)
        position.insert(to[i].id, int(i));
    // Fewer ids than rows means an id occurs twice in the new list. Rows could then not be matched
    // by id, so the view is reset.
    if (size_t(position.size()) != to.size())
        return reset();
    std::vector<int> target(from.size());
    for (size_t j = 0; j < from.size(); ++j)
        target[j] = position.value(from[j].id, -1);
    const std::vector<bool> stays = longestIncreasing(target);
    std::vector<bool> present(to.size(), false); // in the new list, a row that stays
    for (size_t j = 0; j < from.size(); ++j) {
        if (stays[j])
            present[size_t(target[j])] = true;
    }
    // Changes in place are not counted, as they shift no rows. 40 removals and 25 inserts make 65
    // and give a reset.
    if (runsOfFalse(stays) + runsOfFalse(present) > kMaxSteps)
        return reset();

    // Goes from the back, so a removal does not shift the ones still to come. If only rows 0 and 3
    // of five stay, this gives 4 to 4, then 1 to 2.
    for (size_t end = from.size(); end > 0;) {
        if (stays[end - 1]) {
            --end;
            continue;
        }
        size_t start = end;
        while (start > 0 && !stays[start - 1])
            --start;
        changes.removals.push_back({int(start), int(end) - 1});
        end = start;
    }
    // What stays is then in the new order; the new rows go in between, and changed rows change
    // in place.
    size_t kept = 0; // the next row of `from` that stays
    const auto nextKept = [&]() -> const DictionaryWordRow& {
        while (!stays[kept])
            ++kept;
        return from[kept++];
    };
    // Step positions are indexes in the new list. They fit when applied in order, because all rows
    // before a step are final by then.
    for (size_t i = 0; i < to.size();) {
        const size_t start = i;
        if (!present[i]) {
            while (i < to.size() && !present[i])
                ++i;
            changes.steps.push_back({DictionaryWordChanges::Step::Insert,
                                     int(start),
                                     {std::make_move_iterator(to.begin() + std::ptrdiff_t(start)),
                                      std::make_move_iterator(to.begin() + std::ptrdiff_t(i))}});
            continue;
        }
        // nextKept moves on with each call, so it must be called exactly once for each row that
        // stays, or old and new rows no longer pair up.
        if (nextKept() == to[i]) {
            ++i;
            continue;
        }
        std::vector<DictionaryWordRow> changed {std::move(to[i++])};
        while (i < to.size() && present[i] && !(nextKept() == to[i]))
            changed.push_back(std::move(to[i++]));
        // The loop condition has already used up the old partner of this row, so the row is passed
        // over here and not compared again.
        if (i < to.size() && present[i])
            ++i; // the unchanged row that ended the run
        changes.steps.push_back(
            {DictionaryWordChanges::Step::Change, int(start), std::move(changed)});
    }
    return changes;
}

void DictionaryWordList::setRows(std::vector<DictionaryWordRow> rows)
{
    apply(changes(m_rows, std::move(rows)));
}

void DictionaryWordList::apply(DictionaryWordChanges changes)
{
    // An equal count is necessary but does not prove the rows are the same; the caller has to see
    // to that.
    Q_ASSERT(changes.fromCount == count());
    if (changes.reset) {
        reset(std::move(changes.resetRows));
        return;
    }
    const int before = count();
    for (const auto& removal : changes.removals) {
        beginRemoveRows({}, removal.first, removal.last);
        // removal.last is inclusive, as beginRemoveRows wants it, while erase takes an end past
        // the last row, hence the 1 added.
        m_rows.erase(m_rows.begin() + removal.first, m_rows.begin() + removal.last + 1);
        endRemoveRows();
    }
    for (auto& step : changes.steps) {
        const int last = step.first + int(step.rows.size()) - 1;
        if (step.kind == DictionaryWordChanges::Step::Insert) {
            beginInsertRows({}, step.first, last);
            m_rows.insert(m_rows.begin() + step.first, std::make_move_iterator(step.rows.begin()),
                          std::make_move_iterator(step.rows.end()));
            endInsertRows();
        } else {
            // Rows are overwritten where they are and announced with dataChanged, so the view
            // keeps its items for them.
            std::move(step.rows.begin(), step.rows.end(), m_rows.begin() + step.first);
            Q_EMIT dataChanged(index(step.first), index(last));
        }
    }
    // Sent once after all steps and only if the total differs: two rows out and two in send
    // nothing.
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
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant DictionaryWordList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DictionaryWordRow& row = m_rows[size_t(index.row())];
    switch (role) {
    case WordIdRole:
        // Given as text, which the page parses back into an id when a row is edited or deleted.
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

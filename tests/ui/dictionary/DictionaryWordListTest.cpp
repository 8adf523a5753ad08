/*
 * Checks what a word list tells its views when setRows() gives it a whole new set of rows. The
 * list has to find the difference itself and tell it as removals, inserts and changes in place, or
 * as one reset when the order differs throughout. The table cases compare the exact signals that a
 * log collects, and the random run checks the final rows after many mixed edits.
 * QAbstractItemModelTester listens in both and stops the run when the signals do not fit the
 * model.
 */
#include "ui/dictionary/DictionaryWordList.h"

#include "support/NamedCases.h"

#include <QAbstractItemModelTester>
#include <QStringList>

#include <gtest/gtest.h>
#include <random>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// Rows named by letters: the same letter is the same word (one id per letter), a trailing "'"
// marks a changed text.
std::vector<DictionaryWordRow> rows(const QString& names)
{
    // Static, so that the ids outlast a call: the rows before and after a change are made by two
    // calls and have to agree on which word is which.
    static QHash<QChar, QUuid> ids;
    std::vector<DictionaryWordRow> result;
    for (const QString& name : names.split(u' ', Qt::SkipEmptyParts)) {
        // Just the first character picks the id, so "c'" gets the id of "c" with another text,
        // which is what an edited word looks like.
        if (!ids.contains(name[0]))
            ids.insert(name[0], QUuid::createUuid());
        result.push_back({ids.value(name[0]), name, true});
    }
    return result;
}

// What a view is told, one line per signal: "insert 0-0", "remove 2-2", "change 1-1", "reset".
class SignalLog
{
public:
    // Made after the starting rows are set, or their insert would be logged along with the change
    // under test.
    explicit SignalLog(DictionaryWordList& list)
    {
        QObject::connect(&list, &QAbstractItemModel::rowsInserted, &m_context,
                         [this](const QModelIndex&, int first, int last) {
                             lines.append(u"insert %1-%2"_s.arg(first).arg(last));
                         });
        QObject::connect(&list, &QAbstractItemModel::rowsRemoved, &m_context,
                         [this](const QModelIndex&, int first, int last) {
                             lines.append(u"remove %1-%2"_s.arg(first).arg(last));
                         });
        QObject::connect(&list, &QAbstractItemModel::dataChanged, &m_context,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             lines.append(u"change %1-%2"_s.arg(from.row()).arg(to.row()));
                         });
        QObject::connect(&list, &QAbstractItemModel::modelReset, &m_context,
                         [this] { lines.append(u"reset"_s); });
    }
    QStringList lines;

private:
    // The connections end when this object is destroyed. It is declared after the lines, so it
    // goes first, and a list that outlives the log cannot write into lines that are gone.
    QObject m_context;
};

QStringList names(const DictionaryWordList& list)
{
    QStringList result;
    for (const DictionaryWordRow& row : list.rows())
        result.append(row.phraseText);
    return result;
}

struct ListCase : test::NamedCase
{
    const char16_t* before;
    const char16_t* after;
    // In the order sent. Each row number holds for the list as the earlier signals have left it,
    // not for the list before the change. The underscore keeps the name clear of Qt's "signals"
    // macro.
    QStringList signals_;
};

class WordListChanges : public ::testing::TestWithParam<ListCase>
{
};

// A change is told as the steps it takes, so a view rebuilds only the rows that came in.
TEST_P(WordListChanges, AreToldRowByRow)
{
    DictionaryWordList list;
    // Attached while the list is empty, so the first insert is checked as well. With Fatal, a
    // signal that does not fit the model ends the run at once.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.setRows(rows(QString::fromUtf16(GetParam().before)));
    SignalLog log(list);
    list.setRows(rows(QString::fromUtf16(GetParam().after)));
    EXPECT_EQ(log.lines, GetParam().signals_);
    EXPECT_EQ(names(list), QString::fromUtf16(GetParam().after).split(u' ', Qt::SkipEmptyParts));
    EXPECT_EQ(list.count(), list.rowCount());
}

// Removals come first and from the end, so the row numbers still to be used stay right. In the
// sync case "f" goes from row 5, then "b c" from rows 1-2, leaving "a d e". "x y" go in at 0-1,
// which puts "e" at row 4 for its change, and "z" is added at row 5. A moved word is a removal and
// an insert, and its new text comes with the insert, so no change is told for it.
INSTANTIATE_TEST_SUITE_P(
    Table, WordListChanges,
    ::testing::Values(ListCase {{"TheFirstReadIsOneInsert"}, u"", u"a b c d", {u"insert 0-3"_s}},
                      ListCase {{"AnUnchangedListSaysNothing"}, u"a b c", u"a b c", {}},
                      ListCase {{"AnAddedWordOnTop"}, u"b c d", u"a b c d", {u"insert 0-0"_s}},
                      ListCase {{"AnEditedWordMovesToTheTop"},
                                u"a b c d",
                                u"c' a b d",
                                {u"remove 2-2"_s, u"insert 0-0"_s}},
                      ListCase {{"AWordChangedInPlace"}, u"a b c", u"a b' c", {u"change 1-1"_s}},
                      ListCase {{"ADeletedWord"}, u"a b c d", u"a b d", {u"remove 2-2"_s}},
                      ListCase {{"TheLastWordDeleted"}, u"a", u"", {u"remove 0-0"_s}},
                      ListCase {{"ASyncAddsAndRemovesInRuns"},
                                u"a b c d e f",
                                u"x y a d e' z",
                                {u"remove 5-5"_s, u"remove 1-2"_s, u"insert 0-1"_s, u"change 4-4"_s,
                                 u"insert 5-5"_s}},
                      ListCase {
                          {"TwoWordsSwapped"}, u"a b", u"b a", {u"remove 0-0"_s, u"insert 1-1"_s}}),
    test::CaseName());

// A list in another order throughout would take a step or two per row: the view is reset instead.
TEST(WordList, AListReorderedThroughoutResets)
{
    std::vector<DictionaryWordRow> before;
    for (int i = 0; i < 200; ++i)
        before.push_back({QUuid::createUuid(), QString::number(i), true});
    std::vector<DictionaryWordRow> after = before;
    // Each pair changes places, so 0 1 2 3 becomes 1 0 3 2. At a removal and an insert for each of
    // the 100 pairs, it would take 200 steps to tell.
    for (size_t i = 0; i + 1 < after.size(); i += 2)
        std::swap(after[i], after[i + 1]);
    DictionaryWordList list;
    list.setRows(before);
    SignalLog log(list);
    list.setRows(after);
    EXPECT_EQ(log.lines, QStringList {u"reset"_s});
    EXPECT_EQ(list.rows(), after);
}

// Whatever the change, the list ends as asked and its signals keep a view's rows consistent.
TEST(WordList, RandomChangesEndAsAskedAndKeepTheModelConsistent)
{
    // The fixed seed makes a run repeatable, so a failing round can be reached again.
    std::mt19937 random(32);
    std::vector<DictionaryWordRow> current;
    DictionaryWordList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int serial = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<DictionaryWordRow> next = current;
        // No edits at all is one of the draws, so handing over the same rows again is tested too.
        const int edits = std::uniform_int_distribution<int>(0, 6)(random);
        for (int e = 0; e < edits; ++e) {
            const int kind = std::uniform_int_distribution<int>(0, 3)(random);
            // The upper bound is included. Inserting passes the size, since the end is a valid
            // place, while the other edits pass the size less one to hit a row that exists.
            const auto at = [&](size_t size) {
                return std::uniform_int_distribution<size_t>(0, size)(random);
            };
            // An empty list can only gain a row, whatever kind was drawn. In the other branches
            // the size less one would wrap around to a huge number.
            if (kind == 0 || next.empty()) {
                next.insert(next.begin() + std::ptrdiff_t(at(next.size())),
                            {QUuid::createUuid(), QString::number(++serial), round % 2 == 0});
            } else if (kind == 1) {
                next.erase(next.begin() + std::ptrdiff_t(at(next.size() - 1)));
            } else if (kind == 2) {
                next[at(next.size() - 1)].phraseText += u"'"_s;
            } else {
                // Copied before it is taken out. Each row has an id of its own, so std::erase
                // removes just this one, and the new place is then drawn for the shortened list.
                auto moved = next[at(next.size() - 1)];
                std::erase(next, moved);
                next.insert(next.begin() + std::ptrdiff_t(at(next.size())), moved);
            }
        }
        list.setRows(next);
        ASSERT_EQ(list.rows(), next) << "round " << round;
        // The next round starts from these rows, so the list goes through one long chain of
        // changes and not 300 separate ones.
        current = std::move(next);
    }
}

} // namespace
} // namespace velliper

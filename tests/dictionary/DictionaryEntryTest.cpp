/*
 * Checks the rules of a dictionary entry by itself: which text is its term, how much it weighs,
 * when pronunciation aliases are requested, what an edit keeps, and how entries are sorted. Tests
 * start from makeEntry and change the fields that matter to the rule, with at() giving fixed times
 * in seconds. Term text and pairwise order run as parameter tables. The sort comparator is instead
 * tried on a sample of field combinations, first for being a valid ordering and then for agreeing
 * with the pairwise rule. The tests build their own entries, so they don't depend on running in
 * sequence.
 */
#include "DictionaryTestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Type = DictionaryEntry::EntryType;

// The three texts stand in the order in which they are tried: phrase, replacement, pattern.
struct TermCase
{
    const char* name;
    QString phraseText;
    QString replacement;
    QString pattern;
    QString expected;
};

// Lets GoogleTest print the case's name in a failure. It is found through the type's namespace, so
// it has to stay beside the struct.
void PrintTo(const TermCase& c, std::ostream* os)
{
    *os << c.name;
}

using UserTermText = ::testing::TestWithParam<TermCase>;

TEST_P(UserTermText, TakesTheFirstNonBlankTextTrimmed)
{
    const auto& c = GetParam();
    DictionaryEntry entry = makeEntry(c.phraseText);
    entry.replacement = c.replacement;
    entry.pattern = c.pattern;
    EXPECT_EQ(entry.userTermText(), c.expected);
}

// Trimming takes line breaks and the wide space U+3000 as blank, but leaves inner spaces alone: "
// 北京路 8 号\n" keeps those around the 8. In ThenPattern the phrase is null and the replacement is
// one wide space, so " teh " is reached and gives "teh". With nothing but blanks the result is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserTermText,
    ::testing::Values(TermCase {"PhraseFirst", u" 北京路 8 号\n"_s, u"x"_s, u"y"_s,
                                u"北京路 8 号"_s},
                      TermCase {"BlankPhraseFallsToReplacement", u"  "_s, u"Kubernetes "_s, u"p"_s,
                                u"Kubernetes"_s},
                      TermCase {"ThenPattern", QString(), u"\u3000"_s, u" teh "_s, u"teh"_s},
                      TermCase {"AllBlank", u" \n"_s, u" "_s, u"\t"_s, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// The weight is priority plus usage, with a negative part counted as zero before adding: -5 and 3
// give 0 + 3 = 3, not -2. Two maximum values would overflow a signed 64-bit sum, so the result
// stops at the maximum.
TEST(DictionaryEntryTest, WeightIgnoresNegativePartsAndSaturates)
{
    struct Case
    {
        qint64 priority, usage, expected;
    };
    const qint64 max = std::numeric_limits<qint64>::max();
    for (const auto& c :
         {Case {-5, 3, 3}, Case {50, 0, 50}, Case {-1, -9, 0}, Case {max, max, max}}) {
        DictionaryEntry entry = makeEntry(u"x"_s);
        entry.priority = c.priority;
        entry.usageCount = c.usage;
        EXPECT_EQ(entry.userTermWeight(), c.expected) << c.priority << " " << c.usage;
    }
}

TEST(DictionaryEntryTest, AliasesAreRequestedOnlyWhileNeitherAliasesNorAnAnswerExist)
{
    struct Case
    {
        QString aliasesText;
        qint64 attempts;
        bool expected;
    };
    // A request needs both no usable alias and zero attempts. One attempt is enough to stop
    // further requests even if it brought nothing. Text that isn't JSON, an empty list, or a
    // syllable such as "x1" counts as having no aliases.
    const Case cases[] = {
        {QString(), 0, true},
        {QString(), 1, false},
        {uR"([["ren","gong"]])"_s, 0, false},
        {uR"([["ren","gong"]])"_s, 3, false},
        {u"not json"_s, 0, true},
        {uR"([["x1"]])"_s, 0, true}, // nothing valid decodes
        {u"[]"_s, 0, true},
    };
    for (const auto& c : cases) {
        DictionaryEntry entry = makeEntry(u"人工"_s);
        entry.pronunciationAliasesText = c.aliasesText;
        entry.pronunciationAliasAttemptCount = c.attempts;
        EXPECT_EQ(entry.shouldRequestPronunciationAliases(), c.expected)
            << c.aliasesText.toStdString() << " attempts " << c.attempts;
    }
}

// Applies a term twice to one entry, first the same and then a different one, to separate what any
// edit resets from what a new term resets.
TEST(DictionaryEntryTest, ApplyUserTermKeepsAliasesOnlyForTheSameTerm)
{
    DictionaryEntry entry = makeEntry(u"北京路"_s);
    entry.trigger = u"bjl"_s;
    entry.pattern = u"p"_s;
    entry.replacement = u"r"_s;
    entry.pronunciationAliasesText = uR"([["bei","jing","lu"]])"_s;
    entry.pronunciationAliasAttemptCount = 1;
    entry.pronunciationAliasLastFailureKind = u"invalid_output"_s;
    entry.priority = 7;
    entry.isDisabled = true;
    // Saved before the edits, to show at the end that neither of them touches the creation time.
    const Timestamp created = entry.createdAt;

    // The spaces are trimmed before the terms are compared, so this is the same term: aliases,
    // attempt count and failure kind stay. Trigger, pattern and replacement are cleared all the
    // same.
    entry.applyUserTerm(u"  北京路 "_s);
    EXPECT_EQ(entry.pronunciationAliasesText, uR"([["bei","jing","lu"]])"_s);
    EXPECT_EQ(entry.pronunciationAliasAttemptCount, 1);
    EXPECT_EQ(entry.pronunciationAliasLastFailureKind, u"invalid_output"_s);
    EXPECT_TRUE(entry.trigger.isEmpty());
    EXPECT_TRUE(entry.pattern.isEmpty());
    EXPECT_TRUE(entry.replacement.isEmpty());
    EXPECT_GT(entry.modifiedAt, at(1700000000));

    // Aliases belong to the old term's sound, so a different term drops them. With the attempt
    // count back at 0 the entry qualifies for a new request. Priority and the disabled flag are
    // the user's settings and stay.
    entry.applyUserTerm(u"南京路"_s);
    EXPECT_EQ(entry.phraseText, u"南京路"_s);
    EXPECT_TRUE(entry.pronunciationAliasesText.isEmpty());
    EXPECT_EQ(entry.pronunciationAliasAttemptCount, 0);
    EXPECT_TRUE(entry.pronunciationAliasLastFailureKind.isEmpty());
    EXPECT_EQ(entry.priority, 7);
    EXPECT_TRUE(entry.isDisabled);
    EXPECT_EQ(entry.createdAt, created);
}

TEST(DictionaryEntryTest, ApplyUserTermTurnsALegacyReplacementIntoACustomPhrase)
{
    // An entry of the older kind has no phrase, just a pattern and its replacement. Applying a
    // term moves it to the phrase and clears both, and the regex flag goes too, as there is no
    // pattern left for it to describe.
    DictionaryEntry entry = makeEntry(QString(), Type::Replacement);
    entry.pattern = u"teh"_s;
    entry.replacement = u"the"_s;
    entry.isRegex = true;
    entry.applyUserTerm(u"them"_s);
    EXPECT_EQ(entry.entryType, Type::CustomPhrase);
    EXPECT_EQ(entry.phraseText, u"them"_s);
    EXPECT_TRUE(entry.pattern.isEmpty());
    EXPECT_TRUE(entry.replacement.isEmpty());
    EXPECT_FALSE(entry.isRegex);
}

TEST(DictionaryEntryTest, EntryTypesReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(DictionaryEntry::entryTypeFromRawValue(u"replacement"), Type::Replacement);
    EXPECT_EQ(DictionaryEntry::entryTypeFromRawValue(u"fixedTerm"), Type::FixedTerm);
    EXPECT_EQ(DictionaryEntry::entryTypeFromRawValue(u"customPhrase"), Type::CustomPhrase);
    // Differences in case, an underscore or an empty string give no value rather than some default
    // type.
    for (const char16_t* raw : {u"FixedTerm", u"custom_phrase", u"customphrase", u""})
        EXPECT_FALSE(DictionaryEntry::entryTypeFromRawValue(raw).has_value());
    // The round trip ties the writing side to the reading side, so a raw value changed in one of
    // them alone fails here.
    for (Type type : {Type::Replacement, Type::FixedTerm, Type::CustomPhrase})
        EXPECT_EQ(DictionaryEntry::entryTypeFromRawValue(DictionaryEntry::rawValue(type)), type);
}

// One rule, shown on two entries that differ in little else. arrange changes them in place. aFirst
// and bFirst are the expected answers for (a, b) and (b, a), and both false means a tie.
struct OrderCase
{
    const char* name;
    std::function<void(DictionaryEntry&, DictionaryEntry&)> arrange;
    bool aFirst;
    bool bFirst;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

using PreferredOrder = ::testing::TestWithParam<OrderCase>;

TEST_P(PreferredOrder, DecidesByTheFirstSeparatingRule)
{
    DictionaryEntry a = makeEntry(u"a"_s);
    DictionaryEntry b = makeEntry(u"b"_s);
    GetParam().arrange(a, b);
    // Asked both ways round: a single false can't tell a tie from the reverse order.
    EXPECT_EQ(DictionaryEntry::preferredOrder(a, b), GetParam().aFirst);
    EXPECT_EQ(DictionaryEntry::preferredOrder(b, a), GetParam().bFirst);
}

// The cases show which rule outranks which. A disabled phrase loses even at priority 100, so
// enabled comes before priority. A typed entry at -3 still precedes a learned one, so origin does
// too. After priority come the later modification and the later creation, here half a second
// apart. Usage count decides nothing, and neither do the differing phrases "a" and "b", so that
// pair stays tied.
INSTANTIATE_TEST_SUITE_P(
    Rules, PreferredOrder,
    ::testing::Values(
        OrderCase {"EnabledPhraseBeforeDisabledOfHigherPriority",
                   [](auto&, auto& b) {
                       b.isDisabled = true;
                       b.priority = 100;
                   },
                   true, false},
        OrderCase {"DisabledReplacementOrderedByLaterRulesOnly",
                   [](auto& a, auto& b) {
                       // Being disabled costs a replacement nothing here: the pair falls through
                       // to priority, where 10 beats 5.
                       a.entryType = Type::Replacement;
                       a.isDisabled = true;
                       a.priority = 10;
                       b.priority = 5;
                   },
                   true, false},
        OrderCase {"TypedBeforeLearned",
                   [](auto& a, auto& b) {
                       b.isAutoHotword = true;
                       a.priority = -3;
                   },
                   true, false},
        OrderCase {"HigherPriority", [](auto&, auto& b) { b.priority = 1; }, false, true},
        OrderCase {"LaterModification", [](auto& a, auto&) { a.modifiedAt = at(1700000001); }, true,
                   false},
        OrderCase {"LaterCreation", [](auto&, auto& b) { b.createdAt = at(1700000000.5); }, false,
                   true},
        OrderCase {"UsageCountPlaysNoPart", [](auto& a, auto&) { a.usageCount = 99; }, false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries covering every combination the orders look at.
std::vector<DictionaryEntry> orderingSample()
{
    // Five fields with two values each give 2 * 2 * 2 * 2 * 2 = 32 entries. Phrase and creation
    // time are the same throughout, so those can't separate two of them.
    std::vector<DictionaryEntry> sample;
    for (Type type : {Type::CustomPhrase, Type::Replacement})
        for (bool disabled : {false, true})
            for (bool automatic : {false, true})
                for (qint64 priority : {0, 5})
                    for (double modified : {1.0, 2.0}) {
                        DictionaryEntry e = makeEntry(u"t"_s, type);
                        e.isDisabled = disabled;
                        e.isAutoHotword = automatic;
                        e.priority = priority;
                        e.modifiedAt = at(modified);
                        e.createdAt = at(1.0);
                        sample.push_back(e);
                    }
    return sample;
}

// std::sort and its relatives have undefined behaviour with a comparator that breaks these rules.
// All triples of the sample are tried, 32 * 32 * 32 = 32768, because a cycle among three entries
// doesn't show in any single pair.
TEST(DictionaryEntryTest, PreferredSortOrderIsAStrictWeakOrdering)
{
    const auto sample = orderingSample();
    const auto less = &DictionaryEntry::preferredSortOrder;
    // Two entries are equivalent when neither goes before the other. This must carry over from
    // pair to pair as well, which doesn't follow from the order itself being transitive.
    const auto equivalent
        = [&](const auto& x, const auto& y) { return !less(x, y) && !less(y, x); };
    for (const auto& a : sample) {
        // An entry must not go before itself, which a comparison with "less or equal" would get
        // wrong.
        EXPECT_FALSE(less(a, a));
        for (const auto& b : sample) {
            for (const auto& c : sample) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c));
                }
            }
        }
    }
}

TEST(DictionaryEntryTest, PreferredSortOrderAgreesWhereTheSortsCompare)
{
    // The recall planner sorts enabled entries; the duplicate merge sorts custom phrases.
    const auto sample = orderingSample();
    for (const auto& a : sample) {
        for (const auto& b : sample) {
            const bool bothEnabled = !a.isDisabled && !b.isDisabled;
            const bool bothPhrases
                = a.entryType == Type::CustomPhrase && b.entryType == Type::CustomPhrase;
            // Two disabled phrases are compared, and so are an enabled phrase and an enabled
            // replacement. An enabled phrase with a disabled replacement is skipped, so the two
            // functions are free to differ there.
            if (bothEnabled || bothPhrases) {
                EXPECT_EQ(DictionaryEntry::preferredSortOrder(a, b),
                          DictionaryEntry::preferredOrder(a, b));
            }
        }
    }
}

TEST(DictionaryEntryTest, DisplayOrderPutsLatestActivityFirstThenCreationThenTerm)
{
    // Activity is the later of creation and modification. This entry was created long before the
    // other, but its edit on day 8 is later than day 7, so it goes first.
    DictionaryEntry editedToday = makeEntry(u"old"_s);
    editedToday.createdAt = at(1000);
    editedToday.modifiedAt = at(8 * 86400);
    DictionaryEntry createdYesterday = makeEntry(u"new"_s);
    createdYesterday.createdAt = at(7 * 86400);
    createdYesterday.modifiedAt = at(7 * 86400);
    EXPECT_TRUE(DictionaryEntry::displayOrder(editedToday, createdYesterday));
    EXPECT_FALSE(DictionaryEntry::displayOrder(createdYesterday, editedToday));

    // With equal times the term decides, and case counts: "A" has the lower code, so "Apple"
    // precedes "apple" and the two aren't a tie.
    DictionaryEntry upper = makeEntry(u"Apple"_s);
    DictionaryEntry lower = makeEntry(u"apple"_s);
    EXPECT_TRUE(DictionaryEntry::displayOrder(upper, lower));
    EXPECT_FALSE(DictionaryEntry::displayOrder(lower, upper));

    // Same latest time: the later creation goes first.
    DictionaryEntry a = makeEntry(u"z"_s);
    DictionaryEntry b = makeEntry(u"a"_s);
    // The latest times tie, max(10, 20) = max(20, 5) = 20, so the creation times decide, 20
    // against 10.
    a.createdAt = at(10);
    a.modifiedAt = at(20);
    b.createdAt = at(20);
    b.modifiedAt = at(5);
    EXPECT_TRUE(DictionaryEntry::displayOrder(b, a));

    // Canonically equal terms are equal.
    DictionaryEntry composed = makeEntry(u"caf\u00e9"_s);
    // The same word with e and a combining accent: five code units against four. Comparing the raw
    // units would put one before the other, while canonical comparison leaves them tied both ways
    // round.
    DictionaryEntry decomposed = makeEntry(u"cafe\u0301"_s);
    EXPECT_FALSE(DictionaryEntry::displayOrder(composed, decomposed));
    EXPECT_FALSE(DictionaryEntry::displayOrder(decomposed, composed));
}

} // namespace
} // namespace velliper::test

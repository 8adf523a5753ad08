/*
 * Reduces the text fields of a dictionary entry to one term and ranks entries by their flags,
 * numbers, times and that term. userTermText() is the base: the display order, the display key and
 * the alias reset in applyUserTerm() read the term through it. preferredOrder() and
 * preferredSortOrder() differ in how they treat disabled entries and share laterRules() for the
 * rest. The model description at the end ties each stored property name to its field.
 */
#include "dictionary/DictionaryEntry.h"

#include "core/DictionaryPronunciationAliasCodec.h"
#include "foundation/Text.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velliper {

// Matches exactly, case included; an unknown name gives nullopt, which the stored-value codec
// passes on. The strings must stay the same as in rawValue(), or stored entries no longer read
// back.
std::optional<DictionaryEntry::EntryType>
DictionaryEntry::entryTypeFromRawValue(QStringView rawValue)
{
    if (rawValue == u"replacement")
        return EntryType::Replacement;
    if (rawValue == u"fixedTerm")
        return EntryType::FixedTerm;
    if (rawValue == u"customPhrase")
        return EntryType::CustomPhrase;
    return std::nullopt;
}

QString DictionaryEntry::rawValue(EntryType type)
{
    switch (type) {
    case EntryType::Replacement:
        return u"replacement"_s;
    case EntryType::FixedTerm:
        return u"fixedTerm"_s;
    case EntryType::CustomPhrase:
        return u"customPhrase"_s;
    }
    // Reached just for a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new type is not handled.
    return u"customPhrase"_s;
}

DictionaryEntry::DictionaryEntry(QUuid id, QString pattern, QString replacement,
                                 EntryType entryType, QString trigger, QString phraseText,
                                 bool isDisabled, QString source, bool isRegex, qint64 priority,
                                 bool isAutoHotword, qint64 usageCount,
                                 QString pronunciationAliasesText,
                                 qint64 pronunciationAliasAttemptCount,
                                 QString pronunciationAliasLastFailureKind)
    : id(id)
    , entryType(entryType)
    , pattern(std::move(pattern))
    , replacement(std::move(replacement))
    , trigger(std::move(trigger))
    , phraseText(std::move(phraseText))
    , isDisabled(isDisabled)
    , source(std::move(source))
    , isRegex(isRegex)
    , priority(priority)
    , isAutoHotword(isAutoHotword)
    , usageCount(usageCount)
    , pronunciationAliasesText(std::move(pronunciationAliasesText))
    , pronunciationAliasAttemptCount(pronunciationAliasAttemptCount)
    , pronunciationAliasLastFailureKind(std::move(pronunciationAliasLastFailureKind))
    , createdAt(Timestamp::now())
    , modifiedAt(Timestamp::now())
{ }

QString DictionaryEntry::userTermText() const
{
    QString term = phraseText.trimmed();
    if (!term.isEmpty())
        return term;
    term = replacement.trimmed();
    if (!term.isEmpty())
        return term;
    return pattern.trimmed();
}

qint64 DictionaryEntry::userTermWeight() const
{
    const qint64 a = std::max<qint64>(priority, 0);
    const qint64 b = std::max<qint64>(usageCount, 0);
    // Tested by subtraction because the sum itself could overflow, which is undefined for signed
    // integers. Priority -3 and usage 5 give 0 + 5 = 5; the largest qint64 and usage 1 give the
    // largest qint64.
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

bool DictionaryEntry::shouldRequestPronunciationAliases() const
{
    if (!DictionaryPronunciationAliasCodec::decode(pronunciationAliasesText).isEmpty())
        return false;
    // One counted attempt ends the requests, even if it brought no usable alias; applyUserTerm()
    // sets the count back to 0 when the term changes.
    return pronunciationAliasAttemptCount < 1;
}

void DictionaryEntry::applyUserTerm(const QString& text)
{
    const QString term = text.trimmed();
    // Must run before the fields below are overwritten, since userTermText() reads them. An entry
    // whose term came from the replacement "Foo" keeps its aliases when "Foo " is applied: the
    // trimmed term is the same and just moves to the phrase text.
    if (term != userTermText()) {
        pronunciationAliasesText.clear();
        pronunciationAliasAttemptCount = 0;
        pronunciationAliasLastFailureKind.clear();
    }
    phraseText = term;
    trigger.clear();
    // Pattern and replacement are emptied so that userTermText() cannot fall back to an old text
    // when the new term is blank.
    pattern.clear();
    replacement.clear();
    entryType = EntryType::CustomPhrase;
    isRegex = false;
    modifiedAt = Timestamp::now();
}

namespace {

// Rules 2 to 5 of the processing order; nullopt when they do not separate the entries.
std::optional<bool> laterRules(const DictionaryEntry& a, const DictionaryEntry& b)
{
    // Each rule decides as soon as the two entries differ in it, so a later rule counts just on a
    // tie: a typed entry of priority 0 goes before a learned one of priority 9.
    if (a.isAutoHotword != b.isAutoHotword)
        return !a.isAutoHotword;
    if (a.priority != b.priority)
        return a.priority > b.priority;
    if (a.modifiedAt != b.modifiedAt)
        return a.modifiedAt > b.modifiedAt;
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    return std::nullopt;
}

} // namespace

bool DictionaryEntry::preferredOrder(const DictionaryEntry& a, const DictionaryEntry& b)
{
    // This pairwise rule can form a cycle. Take a disabled phrase of priority 3, an enabled
    // replacement of priority 2 and an enabled phrase of priority 1, all typed: the first beats
    // the second, the second beats the third, yet the third beats the first because it is enabled.
    if (a.entryType == EntryType::CustomPhrase && b.entryType == EntryType::CustomPhrase
        && a.isDisabled != b.isDisabled)
        return !a.isDisabled;
    return laterRules(a, b).value_or(false);
}

bool DictionaryEntry::preferredSortOrder(const DictionaryEntry& a, const DictionaryEntry& b)
{
    if (a.isDisabled != b.isDisabled)
        return !a.isDisabled;
    // A full tie gives false in both directions, as a sort comparator must for equivalent entries.
    return laterRules(a, b).value_or(false);
}

int compareCanonically(const QString& a, const QString& b)
{
    // Spares the two normalizations for identical strings. Texts that differ just in composition,
    // such as a single "é" and an "e" with a combining accent, become the same string below.
    if (a == b)
        return 0;
    return compareCodePoints(a.normalized(QString::NormalizationForm_C),
                             b.normalized(QString::NormalizationForm_C));
}

bool activityOrder(Timestamp createdA, Timestamp modifiedA, const QString& textA,
                   Timestamp createdB, Timestamp modifiedB, const QString& textB)
{
    // Taking the later time covers a record whose creation time is after its modification time.
    // With times 10 and 30 against 20 and 30, both latest values are 30, so the second record goes
    // first for its later creation.
    const Timestamp latestA = std::max(createdA, modifiedA);
    const Timestamp latestB = std::max(createdB, modifiedB);
    if (latestA != latestB)
        return latestA > latestB;
    if (createdA != createdB)
        return createdA > createdB;
    return compareCanonically(textA, textB) < 0;
}

bool DictionaryEntry::displayOrder(const DictionaryEntry& a, const DictionaryEntry& b)
{
    return activityOrder(a.createdAt, a.modifiedAt, a.userTermText(), b.createdAt, b.modifiedAt,
                         b.userTermText());
}

DictionaryEntry::DisplayKey DictionaryEntry::displayKey() const
{
    // Holds the three values activityOrder() compares, in the same order. A change to the rules
    // there must be made here and in operator< too, or sorting by key departs from displayOrder().
    return {std::max(createdAt, modifiedAt), createdAt,
            userTermText().normalized(QString::NormalizationForm_C)};
}

bool DictionaryEntry::DisplayKey::operator<(const DisplayKey& other) const
{
    if (latest != other.latest)
        return latest > other.latest;
    if (created != other.created)
        return created > other.created;
    return compareCodePoints(term, other.term) < 0;
}

const ModelDescription<DictionaryEntry>& ModelTraits<DictionaryEntry>::description()
{
    using E = DictionaryEntry;
    // Built on the first call and returned by reference afterwards. Queries use these names as
    // well, such as entryType and isDisabled in DictionaryPhraseStore, so a renamed property must
    // change there too. The derived field is left out, which keeps it from being stored.
    static const auto description
        = ModelDescription<E>(u"DictionaryEntry"_s)
              .property(u"id"_s, &E::id)
              .property(u"entryType"_s, &E::entryType)
              .property(u"pattern"_s, &E::pattern)
              .property(u"replacement"_s, &E::replacement)
              .property(u"trigger"_s, &E::trigger)
              .property(u"phraseText"_s, &E::phraseText)
              .property(u"isDisabled"_s, &E::isDisabled)
              .property(u"source"_s, &E::source)
              .property(u"isRegex"_s, &E::isRegex)
              .property(u"priority"_s, &E::priority)
              .property(u"isAutoHotword"_s, &E::isAutoHotword)
              .property(u"usageCount"_s, &E::usageCount)
              .property(u"pronunciationAliasesText"_s, &E::pronunciationAliasesText, QString())
              .property(u"pronunciationAliasAttemptCount"_s, &E::pronunciationAliasAttemptCount,
                        qint64(0))
              .property(u"pronunciationAliasLastFailureKind"_s,
                        &E::pronunciationAliasLastFailureKind, QString())
              .property(u"createdAt"_s, &E::createdAt)
              .property(u"modifiedAt"_s, &E::modifiedAt)
              .unique(u"id"_s);
    return description;
}

} // namespace velliper

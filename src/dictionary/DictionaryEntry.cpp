#include "dictionary/DictionaryEntry.h"

#include "core/DictionaryPronunciationAliasCodec.h"
#include "foundation/Text.h"

#include <algorithm>
#include <limits>

namespace velliper {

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
        return QStringLiteral("replacement");
    case EntryType::FixedTerm:
        return QStringLiteral("fixedTerm");
    case EntryType::CustomPhrase:
        return QStringLiteral("customPhrase");
    }
    return QStringLiteral("customPhrase");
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
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

bool DictionaryEntry::shouldRequestPronunciationAliases() const
{
    if (!DictionaryPronunciationAliasCodec::decode(pronunciationAliasesText).isEmpty())
        return false;
    return pronunciationAliasAttemptCount < 1;
}

void DictionaryEntry::applyUserTerm(const QString& text)
{
    const QString term = text.trimmed();
    if (term != userTermText()) {
        pronunciationAliasesText.clear();
        pronunciationAliasAttemptCount = 0;
        pronunciationAliasLastFailureKind.clear();
    }
    phraseText = term;
    trigger.clear();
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
    if (a.entryType == EntryType::CustomPhrase && b.entryType == EntryType::CustomPhrase
        && a.isDisabled != b.isDisabled)
        return !a.isDisabled;
    return laterRules(a, b).value_or(false);
}

bool DictionaryEntry::preferredSortOrder(const DictionaryEntry& a, const DictionaryEntry& b)
{
    if (a.isDisabled != b.isDisabled)
        return !a.isDisabled;
    return laterRules(a, b).value_or(false);
}

int compareCanonically(const QString& a, const QString& b)
{
    if (a == b)
        return 0;
    return compareCodePoints(a.normalized(QString::NormalizationForm_C),
                             b.normalized(QString::NormalizationForm_C));
}

bool activityOrder(Timestamp createdA, Timestamp modifiedA, const QString& textA,
                   Timestamp createdB, Timestamp modifiedB, const QString& textB)
{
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

const ModelDescription<DictionaryEntry>& ModelTraits<DictionaryEntry>::description()
{
    using E = DictionaryEntry;
    static const auto description
        = ModelDescription<E>(QStringLiteral("DictionaryEntry"))
              .property(QStringLiteral("id"), &E::id)
              .property(QStringLiteral("entryType"), &E::entryType)
              .property(QStringLiteral("pattern"), &E::pattern)
              .property(QStringLiteral("replacement"), &E::replacement)
              .property(QStringLiteral("trigger"), &E::trigger)
              .property(QStringLiteral("phraseText"), &E::phraseText)
              .property(QStringLiteral("isDisabled"), &E::isDisabled)
              .property(QStringLiteral("source"), &E::source)
              .property(QStringLiteral("isRegex"), &E::isRegex)
              .property(QStringLiteral("priority"), &E::priority)
              .property(QStringLiteral("isAutoHotword"), &E::isAutoHotword)
              .property(QStringLiteral("usageCount"), &E::usageCount)
              .property(QStringLiteral("pronunciationAliasesText"), &E::pronunciationAliasesText,
                        QString())
              .property(QStringLiteral("pronunciationAliasAttemptCount"),
                        &E::pronunciationAliasAttemptCount, qint64(0))
              .property(QStringLiteral("pronunciationAliasLastFailureKind"),
                        &E::pronunciationAliasLastFailureKind, QString())
              .property(QStringLiteral("createdAt"), &E::createdAt)
              .property(QStringLiteral("modifiedAt"), &E::modifiedAt)
              .unique(QStringLiteral("id"));
    return description;
}

} // namespace velliper

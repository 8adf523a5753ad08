#pragma once

#include "foundation/Timestamp.h"
#include "platform/ModelSchema.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace velliper {

struct DictionaryRecallMemo;

// One term of the personal dictionary, as stored in the shared object store. Every entry written
// today is a custom phrase; replacements and fixed terms are records of earlier versions.
class DictionaryEntry
{
public:
    enum class EntryType { Replacement, FixedTerm, CustomPhrase };

    static std::optional<EntryType> entryTypeFromRawValue(QStringView rawValue);
    static QString rawValue(EntryType type);

    // For the store, which fills every property.
    DictionaryEntry() = default;
    // createdAt and then modifiedAt are set to now, each from its own reading of the clock.
    DictionaryEntry(QUuid id, QString pattern, QString replacement, EntryType entryType,
                    QString trigger, QString phraseText, bool isDisabled, QString source,
                    bool isRegex, qint64 priority, bool isAutoHotword, qint64 usageCount,
                    QString pronunciationAliasesText, qint64 pronunciationAliasAttemptCount,
                    QString pronunciationAliasLastFailureKind);

    QUuid id;
    EntryType entryType = EntryType::CustomPhrase;
    QString pattern;
    QString replacement;
    QString trigger;
    QString phraseText;
    bool isDisabled = false;
    QString source;
    bool isRegex = false;
    qint64 priority = 0;
    bool isAutoHotword = false;
    qint64 usageCount = 0;
    QString pronunciationAliasesText;
    qint64 pronunciationAliasAttemptCount = 0;
    QString pronunciationAliasLastFailureKind;
    Timestamp createdAt;
    Timestamp modifiedAt;

    // The term: the first of phrase text, replacement and pattern that is not blank, trimmed.
    QString userTermText() const;
    // max(priority, 0) + max(usageCount, 0), saturating.
    qint64 userTermWeight() const;
    // No decodable alias and no answered request for the current term yet.
    bool shouldRequestPronunciationAliases() const;
    // Makes the entry a custom phrase with this term; a changed term drops the old term's aliases.
    // Does not save.
    void applyUserTerm(const QString& text);

    // Whether a goes before b by the processing rules: an enabled custom phrase before a disabled
    // one (only between two custom phrases), typed before learned, higher priority, later
    // modification, later creation. The first rule only applies to some pairs, so this is no
    // ordering a sort may use: sort with preferredSortOrder.
    static bool preferredOrder(const DictionaryEntry& a, const DictionaryEntry& b);
    // A strict weak ordering for sorts: as preferredOrder with every disabled entry after every
    // enabled one. It agrees with preferredOrder on every pair of custom phrases and every pair of
    // enabled entries, which are the pairs the sorts of the system compare.
    static bool preferredSortOrder(const DictionaryEntry& a, const DictionaryEntry& b);
    // The dictionary page's order: latest activity first, then later creation, then term.
    static bool displayOrder(const DictionaryEntry& a, const DictionaryEntry& b);
    // The same order as a key worked out once per entry, for sorts of many entries (the term is
    // trimmed and composed once rather than at every comparison).
    struct DisplayKey
    {
        Timestamp latest;
        Timestamp created;
        QString term; // canonically composed
        bool operator<(const DisplayKey& other) const; // listed before `other`
    };
    DisplayKey displayKey() const;

    // Values readers derive from the entry's texts and keep with it (the recall planner's
    // features, valid while the texts are unchanged). Never stored, never copied with the entry,
    // and touched only under the deriving reader's own lock.
    struct Derived
    {
        Derived() = default;
        Derived(const Derived&) { }
        Derived& operator=(const Derived&) { return *this; }
        std::shared_ptr<const DictionaryRecallMemo> recall;
    };
    mutable Derived derived;
};

template<>
struct StoredValueCodec<DictionaryEntry::EntryType>
{
    static constexpr ColumnType columnType = ColumnType::Text;
    static StoredValue toStored(DictionaryEntry::EntryType type)
    {
        return DictionaryEntry::rawValue(type);
    }
    static std::optional<DictionaryEntry::EntryType> fromStored(const StoredValue& value)
    {
        if (const auto* text = std::get_if<QString>(&value))
            return DictionaryEntry::entryTypeFromRawValue(*text);
        return std::nullopt;
    }
};

template<>
struct ModelTraits<DictionaryEntry>
{
    static const ModelDescription<DictionaryEntry>& description();
};

// Plain string order on canonically composed text: the order of the dictionary's term sorts.
int compareCanonically(const QString& a, const QString& b);

// The pages' activity order of two records: the later of creation and last edit first, then the
// later creation, then the smaller text (canonically); true when a is listed before b.
bool activityOrder(Timestamp createdA, Timestamp modifiedA, const QString& textA,
                   Timestamp createdB, Timestamp modifiedB, const QString& textB);

} // namespace velliper

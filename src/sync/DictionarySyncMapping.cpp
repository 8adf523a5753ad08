/*
 * Turns dictionary entries into account records and back, and merges pulled records into a
 * context. A merge splits the stored entries by type and hands the custom phrases to mergeRecords,
 * which calls back through the local Ops adapter to change, create, insert or remove rows. Updated
 * and new rows both pass through apply(), so they get the same trimming and lower bounds.
 */
#include "sync/DictionarySyncMapping.h"

#include "core/DictionaryPronunciationAliasCodec.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"

using namespace Qt::StringLiterals;

namespace velliper {

DictionarySyncMapping::LocalRows DictionarySyncMapping::fetch(ModelContext& context)
{
    LocalRows rows;
    for (auto& entry : context.fetch<DictionaryEntry>()) {
        if (entry->entryType == DictionaryEntry::EntryType::CustomPhrase)
            rows.customPhrases.push_back(std::move(entry));
        else
            rows.otherIDs.insert(entry->id);
    }
    return rows;
}

AccountDictionaryEntryDTO DictionarySyncMapping::record(const DictionaryEntry& entry)
{
    AccountDictionaryEntryDTO record;
    record.id = uuidString(entry.id);
    record.entryType = u"customPhrase"_s;
    record.text = entry.userTermText();
    record.weight = entry.userTermWeight();
    record.isDisabled = entry.isDisabled;
    record.source = entry.source;
    record.priority = entry.priority;
    record.isAutoHotword = entry.isAutoHotword;
    record.usageCount = entry.usageCount;
    record.pronunciationAliases
        = DictionaryPronunciationAliasCodec::decode(entry.pronunciationAliasesText);
    // A stored count below zero leaves as 0, so -2 is sent as 0; apply() sets the same bound on
    // the way in.
    record.pronunciationAliasAttemptCount
        = std::max<qint64>(0, entry.pronunciationAliasAttemptCount);
    record.pronunciationAliasLastFailureKind = entry.pronunciationAliasLastFailureKind;
    record.modifiedAt = entry.modifiedAt.secondsSince1970();
    return record;
}

void DictionarySyncMapping::apply(const AccountDictionaryEntryDTO& record, DictionaryEntry& entry)
{
    const QString term = record.text.trimmed();
    // This test needs the old type and term, so it must run before the assignments below. If
    // userTermText() gives "tea", a record with " tea " keeps the trigger and one with "teas"
    // clears it.
    if (entry.entryType != DictionaryEntry::EntryType::CustomPhrase || term != entry.userTermText())
        entry.trigger.clear();
    entry.entryType = DictionaryEntry::EntryType::CustomPhrase;
    entry.phraseText = term;
    entry.pattern.clear();
    entry.replacement.clear();
    entry.isRegex = false;
    entry.isDisabled = record.isDisabled;
    entry.source = record.source;
    entry.priority = std::max<qint64>(0, record.priority);
    entry.isAutoHotword = record.isAutoHotword;
    entry.usageCount = std::max<qint64>(0, record.usageCount);
    entry.pronunciationAliasesText
        = DictionaryPronunciationAliasCodec::encode(record.pronunciationAliases);
    entry.pronunciationAliasAttemptCount
        = std::max<qint64>(0, record.pronunciationAliasAttemptCount);
    entry.pronunciationAliasLastFailureKind = record.pronunciationAliasLastFailureKind;
    // The row takes the record's time, not the present one. With the present time, decideMerge
    // would usually find the row newer than the service's copy and report it as a local edit.
    entry.modifiedAt = Timestamp::fromSecondsSince1970(record.modifiedAt);
}

std::shared_ptr<DictionaryEntry>
DictionarySyncMapping::makeEntry(const AccountDictionaryEntryDTO& record, const QUuid& id,
                                 Timestamp now)
{
    auto entry = std::make_shared<DictionaryEntry>();
    entry->id = id;
    // The id and createdAt are set here because apply() touches neither.
    entry->createdAt = now;
    apply(record, *entry);
    return entry;
}

MergeCounts DictionarySyncMapping::merge(const QList<AccountDictionaryEntryDTO>& records,
                                         ModelContext& context)
{
    const LocalRows rows = fetch(context);
    struct Ops
    {
        ModelContext& context;
        // Read once per merge, so all rows inserted by one merge share the same createdAt.
        Timestamp now = Timestamp::now();
        static QString kindName() { return u"dictionary"_s; }
        void apply(const AccountDictionaryEntryDTO& record, DictionaryEntry& entry)
        {
            DictionarySyncMapping::apply(record, entry);
        }
        std::shared_ptr<DictionaryEntry> make(const AccountDictionaryEntryDTO& record,
                                              const QUuid& id)
        {
            return makeEntry(record, id, now);
        }
        void insert(const std::shared_ptr<DictionaryEntry>& entry) { context.insert(entry); }
        void remove(const std::shared_ptr<DictionaryEntry>& entry) { context.remove(entry); }
    } ops {context};
    // The ids of the other entry types go in as taken: a new record that names one of them is
    // counted as a collision instead of becoming a second row with that id.
    return mergeRecords(rows.customPhrases, records, rows.otherIDs, ops);
}

} // namespace velliper

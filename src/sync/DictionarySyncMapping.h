#pragma once

#include "account/AccountSyncRecords.h"
#include "dictionary/DictionaryEntry.h"
#include "sync/SyncMerge.h"

#include <QSet>

#include <memory>
#include <vector>

namespace velliper {

class ModelContext;

// The personal dictionary as it travels to and from the account service: only custom phrases
// travel; replacements and fixed terms stay local, but their ids stay theirs. Pure mapping plus
// the merge into a context, which it does not save. Used on one thread with its context.
class DictionarySyncMapping
{
public:
    struct LocalRows
    {
        std::vector<std::shared_ptr<DictionaryEntry>> customPhrases; // in store order
        QSet<QUuid> otherIDs; // ids of the entries that are not custom phrases
    };

    // Every entry of the context; throws ModelStoreError when the store cannot be read.
    static LocalRows fetch(ModelContext& context);

    static AccountDictionaryEntryDTO record(const DictionaryEntry& entry);
    // Writes the record onto an existing custom phrase (its trigger stays while the term does:
    // the record carries none).
    static void apply(const AccountDictionaryEntryDTO& record, DictionaryEntry& entry);
    static std::shared_ptr<DictionaryEntry> makeEntry(const AccountDictionaryEntryDTO& record,
                                                      const QUuid& id, Timestamp now);

    // Merges pulled records into the context's custom phrases (see mergeRecords).
    static MergeCounts merge(const QList<AccountDictionaryEntryDTO>& records,
                             ModelContext& context);

    DictionarySyncMapping() = delete;
};

} // namespace velliper

/*
 * Reads the whole dictionary through a context made for the one call, and hands a list of entries
 * on for fingerprinting. A std::exception from the read is logged and goes no further, so a caller
 * cannot tell a failed read from an empty dictionary.
 */
#include "ui/shell/DictionaryEntriesQuery.h"

#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Logging.h"
#include "platform/ModelContext.h"
#include "ui/dictionary/CustomPhraseConflicts.h"

namespace velliper {

using namespace Qt::StringLiterals;

std::vector<DictionaryEntry>
DictionaryEntriesQuery::fetchAll(const std::shared_ptr<ModelContainer>& container)
{
    std::vector<DictionaryEntry> entries;
    try {
        // A read only: no need of the context lock, which the main thread's store users take.
        const std::shared_ptr<ModelContainer> store
            = container ? container : SharedDictionaryModel::container();
        if (store) {
            ModelContext context(store);
            const auto descriptor = FetchDescriptor<DictionaryEntry>().sortedBy(
                u"modifiedAt"_s, SortDescriptor::Order::Reverse);
            const auto fetched = context.fetch<DictionaryEntry>(descriptor);
            entries.reserve(fetched.size());
            // The entries are copied out by value, because the context they were fetched through
            // ends with this block.
            for (const auto& entry : fetched)
                entries.push_back(*entry);
        }
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[MainWindow] entries.fetch_failed" << error.what();
    }
    return entries;
}

QString DictionaryEntriesQuery::fingerprint(const std::vector<DictionaryEntry>& entries)
{
    return dictionarySnapshotFingerprint(entries);
}

} // namespace velliper

#include "ui/shell/DictionaryEntriesQuery.h"

#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "platform/ModelContext.h"
#include "ui/dictionary/CustomPhraseConflicts.h"

#include <mutex>

namespace velliper {

using namespace Qt::StringLiterals;

DictionaryEntriesQuery::DictionaryEntriesQuery(std::shared_ptr<ModelContainer> container,
                                               QObject* parent)
    : QObject(parent)
    , m_container(std::move(container))
{
    refresh();
    NotificationCenter::shared().observeCoalesced(
        QString::fromUtf16(kModelStoreDidSaveNotification), this, [this] { refresh(); });
}

DictionaryEntriesQuery::~DictionaryEntriesQuery() = default;

std::vector<DictionaryEntry>
DictionaryEntriesQuery::fetchAll(const std::shared_ptr<ModelContainer>& container)
{
    std::vector<DictionaryEntry> entries;
    try {
        std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
        const std::shared_ptr<ModelContainer> store
            = container ? container : SharedDictionaryModel::container();
        if (store) {
            ModelContext context(store);
            const auto descriptor = FetchDescriptor<DictionaryEntry>().sortedBy(
                u"modifiedAt"_s, SortDescriptor::Order::Reverse);
            for (const auto& entry : context.fetch<DictionaryEntry>(descriptor))
                entries.push_back(*entry);
        }
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[MainWindow] entries.fetch_failed" << error.what();
    }
    return entries;
}

void DictionaryEntriesQuery::refresh()
{
    m_entries = fetchAll(m_container);
    Q_EMIT entriesChanged();
}

QString DictionaryEntriesQuery::fingerprint(const std::vector<DictionaryEntry>& entries)
{
    return dictionarySnapshotFingerprint(entries);
}

} // namespace velliper

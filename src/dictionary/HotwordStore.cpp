#include "dictionary/HotwordStore.h"

#include "dictionary/DictionaryEntry.h"
#include "platform/ModelContext.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

std::optional<std::shared_ptr<DictionaryEntry>> entryWithId(ModelContext& context, const QUuid& id)
{
    try {
        const auto found = context.fetch<DictionaryEntry>(
            FetchDescriptor<DictionaryEntry>().where(StoredProperty(u"id"_s) == id));
        return found.empty() ? nullptr : found.front();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

PersistentHotwordStore::PersistentHotwordStore(ModelContext& modelContext)
    : m_context(modelContext)
{ }

void PersistentHotwordStore::upsert(const Hotword& hotword)
{
    const auto found = entryWithId(m_context, hotword.id);
    // When the store cannot be read, an entry with this id may exist: inserting another would
    // fail the owner's next save, so leave the store as it is.
    if (!found)
        return;
    if (const auto& entry = *found) {
        if (entry->userTermText() != hotword.text) {
            entry->pronunciationAliasesText.clear();
            entry->pronunciationAliasAttemptCount = 0;
            entry->pronunciationAliasLastFailureKind.clear();
        }
        entry->entryType = DictionaryEntry::EntryType::CustomPhrase;
        entry->trigger.clear();
        entry->phraseText = hotword.text;
        entry->pattern.clear();
        entry->replacement.clear();
        entry->isRegex = false;
        entry->isDisabled = hotword.isDisabled;
        entry->isAutoHotword = hotword.isAutoHotword;
        entry->priority = hotword.priority;
        entry->usageCount = hotword.usageCount;
        entry->modifiedAt = hotword.modifiedAt;
        return;
    }
    auto created = std::make_shared<DictionaryEntry>(
        hotword.id, QString(), QString(), DictionaryEntry::EntryType::CustomPhrase, QString(),
        hotword.text, hotword.isDisabled, u"app"_s, false, hotword.priority, hotword.isAutoHotword,
        hotword.usageCount, QString(), 0, QString());
    created->modifiedAt = hotword.modifiedAt;
    m_context.insert(created);
}

void PersistentHotwordStore::remove(const QUuid& id)
{
    const auto found = entryWithId(m_context, id);
    if (!found)
        return;
    if (*found)
        m_context.remove(*found);
    else // an entry this version cannot read is never fetched, yet the user deleted its id
        m_context.removeByIdentity<DictionaryEntry>(id);
}

} // namespace velliper

/*
 * Reads custom phrases from the shared store as plain copies and writes batches of them back,
 * refreshing the input method's snapshot after a write. entries() does the locked read, phrases()
 * turns its result into sorted snapshot records, and upsertCustomPhrases() matches incoming
 * phrases against the stored ones before it saves. The write releases the context lock before it
 * calls phrases(), which takes the same lock through entries().
 */
#include "dictionary/DictionaryPhraseStore.h"

#include "core/PinyinCandidateResolver.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Text.h"
#include "platform/ModelContext.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

// The values follow the member order of DictionaryPhrase, so a member added or moved there must be
// matched here. The text is the entry's term, which falls back to replacement or pattern when the
// phrase text is blank.
DictionaryPhrase DictionaryPhrase::fromEntry(const DictionaryEntry& entry)
{
    return {
        entry.id,
        entry.trigger,
        entry.userTermText(),
        DictionaryPronunciationAliasCodec::decode(entry.pronunciationAliasesText),
        entry.priority,
        entry.usageCount,
        entry.isDisabled,
        entry.source,
        entry.modifiedAt.secondsSince1970(),
    };
}

std::vector<DictionaryEntry> DictionaryPhraseStore::entries(bool includeDisabled)
{
    // Held until the function returns, so the fetch and the copying of the entries both happen
    // under it.
    std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
    const auto container = SharedDictionaryModel::container();
    if (!container)
        return {};
    std::vector<DictionaryEntry> result;
    try {
        ModelContext context(container);
        auto descriptor
            = FetchDescriptor<DictionaryEntry>()
                  .where(StoredProperty(u"entryType"_s) == DictionaryEntry::EntryType::CustomPhrase)
                  .sortedBy(u"modifiedAt"_s, SortDescriptor::Order::Reverse);
        if (!includeDisabled)
            descriptor = descriptor.where(StoredProperty(u"isDisabled"_s) == false);
        const auto fetched = context.fetch<DictionaryEntry>(descriptor);
        result.reserve(fetched.size());
        for (const auto& entry : fetched)
            result.push_back(*entry);
    } catch (const std::exception&) {
        // Drops whatever was already copied, so a caller gets the full list or an empty one, not a
        // part.
        return {};
    }
    return result;
}

std::vector<DictionaryPhrase> DictionaryPhraseStore::phrases(bool includeDisabled)
{
    struct Keyed
    {
        DictionaryPhrase phrase;
        QString canonicalText; // the text's sort key, composed once rather than per comparison
    };
    std::vector<Keyed> keyed;
    for (const auto& entry : entries(includeDisabled)) {
        DictionaryPhrase phrase = DictionaryPhrase::fromEntry(entry);
        if (phrase.text.trimmed().isEmpty())
            continue;
        QString canonical = phrase.text.normalized(QString::NormalizationForm_C);
        keyed.push_back({std::move(phrase), std::move(canonical)});
    }
    // An enabled phrase modified at 100 goes before a disabled one modified at 200, because the
    // flag is compared first. The sort is stable, so phrases equal in all three keys keep the
    // order in which entries() returned them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.phrase.disabled != b.phrase.disabled)
            return !a.phrase.disabled;
        if (a.phrase.modifiedAt != b.phrase.modifiedAt)
            return a.phrase.modifiedAt > b.phrase.modifiedAt;
        return compareCodePoints(a.canonicalText, b.canonicalText) < 0;
    });
    std::vector<DictionaryPhrase> phrases;
    phrases.reserve(keyed.size());
    for (auto& item : keyed)
        phrases.push_back(std::move(item.phrase));
    return phrases;
}

void DictionaryPhraseStore::upsertCustomPhrase(const QUuid& id, const QString& trigger,
                                               const QString& text, qint64 priority,
                                               qint64 usageCount, bool disabled,
                                               const QString& source, bool isAutoHotword)
{
    upsertCustomPhrases(
        {{id, trigger, text, priority, usageCount, disabled, source, isAutoHotword}});
}

void DictionaryPhraseStore::upsertCustomPhrases(const std::vector<CustomPhrase>& upserts)
{
    // Settled before the lock is taken or the store opened. An empty batch has no usable phrase
    // either and ends here; in a mixed batch the loop below skips the unusable ones again.
    const bool usable = std::any_of(upserts.begin(), upserts.end(), [](const CustomPhrase& p) {
        return !PinyinCandidateResolver::normalize(p.trigger).isEmpty()
            && !p.text.trimmed().isEmpty();
    });
    if (!usable)
        return;
    {
        std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
        if (const auto container = SharedDictionaryModel::container()) {
            try {
                ModelContext context(container);
                std::vector<std::shared_ptr<DictionaryEntry>> all;
                try {
                    all = context.fetch<DictionaryEntry>();
                } catch (const std::exception&) { }
                // Keys of the custom phrases (empty for other entries), kept as phrases change.
                std::vector<QString> keys;
                // keys[i] belongs to all[i] throughout, so whatever adds to one list must add to
                // the other. The reserve covers the case where every phrase is inserted.
                keys.reserve(all.size() + upserts.size());
                for (const auto& entry : all) {
                    // The tab separates trigger from text and also keeps the key of a custom
                    // phrase from being empty, even with both parts blank. An empty key can
                    // therefore stand for "not a custom phrase".
                    keys.push_back(entry->entryType == DictionaryEntry::EntryType::CustomPhrase
                                       ? PinyinCandidateResolver::normalize(entry->trigger) + u'\t'
                                           + entry->phraseText.trimmed()
                                       : QString());
                }
                for (const CustomPhrase& phrase : upserts) {
                    const QString key = PinyinCandidateResolver::normalize(phrase.trigger);
                    const QString term = phrase.text.trimmed();
                    if (key.isEmpty() || term.isEmpty())
                        continue;
                    // Negative numbers are stored as 0.
                    const qint64 storedPriority = std::max<qint64>(phrase.priority, 0);
                    const qint64 storedUsage = std::max<qint64>(phrase.usageCount, 0);
                    const QString wanted = key + u'\t' + term;
                    size_t match = 0;
                    // Stops at the first custom phrase that has the wanted key or the same id.
                    // With keys "", "a⇥X" and "b⇥Y" (⇥ for the tab), a phrase with wanted key
                    // "b⇥Y" and a new id passes indexes 0 and 1 and stops at 2. Reaching
                    // all.size() means there is no match.
                    while (match < all.size()
                           && (keys[match].isEmpty()
                               || (keys[match] != wanted && all[match]->id != phrase.id)))
                        ++match;
                    if (match < all.size()) {
                        // An entry found by its key keeps its own id; the id of the incoming
                        // phrase is not taken over.
                        DictionaryEntry& entry = *all[match];
                        entry.trigger = key;
                        entry.phraseText = term;
                        entry.priority = storedPriority;
                        entry.usageCount = storedUsage;
                        entry.isDisabled = phrase.disabled;
                        entry.source = phrase.source;
                        // Once set, the flag stays set: an update that passes false does not clear
                        // it.
                        entry.isAutoHotword = phrase.isAutoHotword || entry.isAutoHotword;
                        entry.modifiedAt = Timestamp::now();
                        // Later phrases of the same batch must be compared with the new trigger
                        // and text, not with the replaced ones.
                        keys[match] = wanted;
                    } else {
                        all.push_back(std::make_shared<DictionaryEntry>(
                            phrase.id, QString(), QString(),
                            DictionaryEntry::EntryType::CustomPhrase, key, term, phrase.disabled,
                            phrase.source, false, storedPriority, phrase.isAutoHotword, storedUsage,
                            QString(), 0, QString()));
                        // Makes the inserted entry findable at once, so a second phrase with the
                        // same key in this batch updates it instead of adding a duplicate.
                        keys.push_back(wanted);
                        context.insert(all.back());
                    }
                }
                // One save after the loop covers the whole batch; an exception before it leaves
                // none of the batch saved.
                context.save();
            } catch (const std::exception&) {
                // The change is lost with the context; the snapshot still shows the store.
            }
        }
    }
    // Reads the store again through a fresh context, so the snapshot is built from what was saved
    // and not from the objects edited above. Disabled phrases are included.
    InputMethodDictionarySnapshotStore::save(phrases(true));
}

} // namespace velliper

#include "dictionary/DictionaryPhraseStore.h"

#include "core/PinyinCandidateResolver.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Text.h"
#include "platform/ModelContext.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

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
    const QString key = PinyinCandidateResolver::normalize(trigger);
    const QString term = text.trimmed();
    if (key.isEmpty() || term.isEmpty())
        return;
    const qint64 storedPriority = std::max<qint64>(priority, 0);
    const qint64 storedUsage = std::max<qint64>(usageCount, 0);

    {
        std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
        if (const auto container = SharedDictionaryModel::container()) {
            try {
                ModelContext context(container);
                std::vector<std::shared_ptr<DictionaryEntry>> all;
                try {
                    all = context.fetch<DictionaryEntry>();
                } catch (const std::exception&) { }
                const QString wanted = key + u'\t' + term;
                std::shared_ptr<DictionaryEntry> match;
                for (const auto& entry : all) {
                    if (entry->entryType != DictionaryEntry::EntryType::CustomPhrase)
                        continue;
                    const QString candidate = PinyinCandidateResolver::normalize(entry->trigger)
                        + u'\t' + entry->phraseText.trimmed();
                    if (candidate == wanted || entry->id == id) {
                        match = entry;
                        break;
                    }
                }
                if (match) {
                    match->trigger = key;
                    match->phraseText = term;
                    match->priority = storedPriority;
                    match->usageCount = storedUsage;
                    match->isDisabled = disabled;
                    match->source = source;
                    match->isAutoHotword = isAutoHotword || match->isAutoHotword;
                    match->modifiedAt = Timestamp::now();
                } else {
                    context.insert(std::make_shared<DictionaryEntry>(
                        id, QString(), QString(), DictionaryEntry::EntryType::CustomPhrase, key,
                        term, disabled, source, false, storedPriority, isAutoHotword, storedUsage,
                        QString(), 0, QString()));
                }
                context.save();
            } catch (const std::exception&) {
                // The change is lost with the context; the snapshot still shows the store.
            }
        }
    }
    InputMethodDictionarySnapshotStore::save(phrases(true));
}

} // namespace velliper

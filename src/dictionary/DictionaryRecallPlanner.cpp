#include "dictionary/DictionaryRecallPlanner.h"

#include "dictionary/recall/RecallScore.h"
#include "dictionary/recall/RecallText.h"
#include "dictionary/recall/TermFeatures.h"
#include "dictionary/recall/TextContext.h"

#include <QSet>

#include <algorithm>

namespace velliper::DictionaryRecallPlanner {

qint64 score(const DictionaryEntry& entry, const QString& text)
{
    recall::TextContext context(recall::fold(text));
    std::lock_guard lock(recall::termFeatureLock());
    const DictionaryRecallMemo& memo = recall::recallMemoLocked(entry);
    return memo.term.isEmpty() ? 0 : recall::score(entry, memo.features, context);
}

std::vector<std::shared_ptr<DictionaryEntry>>
selectRelevantEntries(const QString& text,
                      const std::vector<std::shared_ptr<DictionaryEntry>>& entries, Limits limits)
{
    const QString normalized = recall::fold(text);
    if (normalized.isEmpty() || limits.maxEntries <= 0)
        return {};
    recall::TextContext context(normalized);

    struct Scored
    {
        const DictionaryEntry* entry;
        size_t index;
        QString term;
        qint64 score;
    };
    std::vector<Scored> scored;
    {
        // One lock for the whole pass: it guards the features kept on the entries and the shared
        // map, and costs one acquisition instead of one per entry.
        std::lock_guard lock(recall::termFeatureLock());
        constexpr size_t kEntryAhead = 16;
        constexpr size_t kMemoAhead = 8;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Large dictionaries do not fit the caches: fetch entries and their features ahead of
            // use, so that the pass is not one memory stall per entry.
            if (i + kEntryAhead < entries.size())
                __builtin_prefetch(entries[i + kEntryAhead].get());
            if (i + kMemoAhead < entries.size() && entries[i + kMemoAhead]) {
                if (const auto* ahead = entries[i + kMemoAhead]->derived.recall.get()) {
                    const char* bytes = reinterpret_cast<const char*>(ahead);
                    for (size_t line = 0; line < sizeof(DictionaryRecallMemo); line += 64)
                        __builtin_prefetch(bytes + line);
                }
            }
            const DictionaryEntry* entry = entries[i].get();
            if (!entry || entry->isDisabled)
                continue;
            const DictionaryRecallMemo& memo = recall::recallMemoLocked(*entry);
            if (memo.term.isEmpty())
                continue;
            const qint64 score = recall::score(*entry, memo.features, context);
            if (score >= 1)
                scored.push_back({entry, i, memo.term, score});
        }
    }
    // Only enabled entries are compared here, so the processing order is a strict weak ordering;
    // ties keep the input order, as a stable sort of the whole list would.
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (DictionaryEntry::preferredSortOrder(*a.entry, *b.entry))
            return true;
        if (DictionaryEntry::preferredSortOrder(*b.entry, *a.entry))
            return false;
        return a.index < b.index;
    });

    std::vector<std::shared_ptr<DictionaryEntry>> taken;
    QSet<QString> takenTerms;
    for (const Scored& candidate : scored) {
        if (qsizetype(taken.size()) >= limits.maxEntries)
            break;
        if (takenTerms.contains(candidate.term))
            continue;
        takenTerms.insert(candidate.term);
        taken.push_back(entries[candidate.index]);
    }
    return taken;
}

} // namespace velliper::DictionaryRecallPlanner

/*
 * Merges custom phrases that share a trigger and a text, and turns a list of dictionary entries
 * into a text that can be compared. Entries are grouped by key, the preferred one of each group
 * survives, and newer content is copied onto it. The merge changes survivors in place and returns
 * the others, which resolveCustomPhraseConflicts then removes from the context.
 */
#include "ui/dictionary/CustomPhraseConflicts.h"

#include "core/PinyinCandidateResolver.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

// Copies the content of a later edit onto the survivor; identity, kind, texts of the older
// entry types and the aliases stay the survivor's.
void takeContent(DictionaryEntry& survivor, const DictionaryEntry& later)
{
    survivor.trigger = later.trigger;
    survivor.phraseText = later.phraseText;
    survivor.isDisabled = later.isDisabled;
    survivor.source = later.source;
    survivor.priority = later.priority;
    survivor.usageCount = later.usageCount;
    // Moves the survivor's time forward, so the merge loop compares the next duplicate with the
    // newest content taken so far.
    survivor.modifiedAt = later.modifiedAt;
}

// Writes the shortest exact decimal without an exponent and marks whole numbers: 5 becomes "5.0",
// 5.25 stays. The tests for n and i keep ".0" off "nan" and "inf".
QString secondsText(double seconds)
{
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'n') && !text.contains(u'i'))
        text += u".0"_s;
    return text;
}

} // namespace

// The tab keeps trigger and text apart. The text is trimmed, so "hi" and " hi " fall into one
// group.
QString customPhraseGroupKey(const DictionaryEntry& entry)
{
    return PinyinCandidateResolver::normalize(entry.trigger) + u'\t' + entry.phraseText.trimmed();
}

std::vector<std::shared_ptr<DictionaryEntry>>
mergeCustomPhraseDuplicates(const std::vector<std::shared_ptr<DictionaryEntry>>& entries)
{
    QHash<QString, std::vector<std::shared_ptr<DictionaryEntry>>> groups;
    for (const auto& entry : entries) {
        if (entry && entry->entryType == DictionaryEntry::EntryType::CustomPhrase)
            groups[customPhraseGroupKey(*entry)].push_back(entry);
    }
    std::vector<std::shared_ptr<DictionaryEntry>> removed;
    for (auto& group : groups) {
        if (group.size() < 2)
            continue;
        // Every pair here is two custom phrases, where the sort order and the ranking agree.
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) {
            return DictionaryEntry::preferredSortOrder(*a, *b);
        });
        DictionaryEntry& survivor = *group.front();
        for (auto it = std::next(group.begin()); it != group.end(); ++it) {
            // With a survivor at 10 and duplicates at 30 and 20, the first is copied and the
            // second is not, as 20 is below 30. An equal time keeps the survivor's content.
            if ((*it)->modifiedAt > survivor.modifiedAt)
                takeContent(survivor, **it);
            removed.push_back(*it);
        }
    }
    return removed;
}

int resolveCustomPhraseConflicts(ModelContext& context)
{
    // Newest first, which settles ties in the merge's stable sort in favour of the later edit.
    const auto descriptor = FetchDescriptor<DictionaryEntry>().sortedBy(
        u"modifiedAt"_s, SortDescriptor::Order::Reverse);
    const auto removed = mergeCustomPhraseDuplicates(context.fetch<DictionaryEntry>(descriptor));
    for (const auto& entry : removed)
        context.remove(entry);
    return int(removed.size());
}

// Depends on the order of the entries: the same ones rearranged give another text. An entry with
// priority 0, 3 uses, enabled and modified at second 5 ends in "|0|3|false|5.0". An empty list
// gives an empty string.
QString dictionarySnapshotFingerprint(const std::vector<DictionaryEntry>& entries)
{
    QStringList lines;
    lines.reserve(qsizetype(entries.size()));
    for (const DictionaryEntry& entry : entries) {
        lines.append(QStringList {uuidString(entry.id), DictionaryEntry::rawValue(entry.entryType),
                                  entry.userTermText(), QString::number(entry.priority),
                                  QString::number(entry.usageCount),
                                  entry.isDisabled ? u"true"_s : u"false"_s,
                                  secondsText(entry.modifiedAt.secondsSince1970())}
                         .join(u'|'));
    }
    return lines.join(u'\n');
}

} // namespace velliper

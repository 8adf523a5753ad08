#pragma once

#include "dictionary/DictionaryEntry.h"

#include <QString>

#include <memory>
#include <vector>

// Picks the dictionary entries a transcript may concern, for the clean-up request: entries whose
// Latin letters appear in the text (or are spoken in it, "ji pi ti" for GPT), whose Chinese part
// sounds like a run of the text (fuzzy pinyin, stored aliases included) or that share whole words
// with it. A term that already stands in the text and resembles nothing else is left out.
//
// Stateless apart from caches of pure results (readings of characters, features of terms), so
// calls may run on any thread at once. The pieces are in dictionary/recall/.
namespace velliper::DictionaryRecallPlanner {

struct Limits
{
    qsizetype maxEntries = 0;
};

// Best first, at most maxEntries, one entry per term; disabled entries never.
std::vector<std::shared_ptr<DictionaryEntry>>
selectRelevantEntries(const QString& text,
                      const std::vector<std::shared_ptr<DictionaryEntry>>& entries, Limits limits);

// The score of one entry against a text (folded here); 0 means not recalled.
qint64 score(const DictionaryEntry& entry, const QString& text);

} // namespace velliper::DictionaryRecallPlanner

#pragma once

#include "dictionary/DictionaryEntry.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace velliper {

// Picks the dictionary entries a transcript may concern, for the clean-up request: entries whose
// Latin letters appear in the text (or are spoken in it, "ji pi ti" for GPT), whose Chinese part
// sounds like a run of the text (fuzzy pinyin, stored aliases included) or that share whole words
// with it. A term that already stands in the text and resembles nothing else is left out.
//
// Stateless apart from caches of pure results (readings of characters, features of terms), so
// calls may run on any thread at once.
class DictionaryRecallPlanner
{
public:
    struct Limits
    {
        qsizetype maxEntries = 0;
    };

    // Best first, at most maxEntries, one entry per term; disabled entries never.
    static std::vector<std::shared_ptr<DictionaryEntry>>
    selectRelevantEntries(const QString& text,
                          const std::vector<std::shared_ptr<DictionaryEntry>>& entries,
                          Limits limits);

    // The score of one entry against a text (folded here); 0 means not recalled.
    static qint64 score(const DictionaryEntry& entry, const QString& text);

    // Case and diacritic folding, trimmed: how text and terms are compared.
    static QString fold(const QString& text);

    // Toneless pinyin of the ideographs in the text, one syllable each ("人工智能" -> ren gong zhi
    // neng); everything but ideographs is ignored.
    static QStringList phoneticSyllables(const QString& text);
};

} // namespace velliper

#pragma once

#include "dictionary/recall/CharMask.h"
#include "dictionary/recall/PinyinSyllables.h"

#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <mutex>

namespace velliper {

class DictionaryEntry;

namespace recall {

// What a term brings to every comparison, derived once per term and alias text. Laid out for a
// pass over thousands of entries: what a typical entry needs sits in one block, so judging it
// touches few cache lines.
struct TermFeatures
{
    CharMask keywordMask;
    CharMask latinMask;
    QString keyword; // the folded term
    QString latin; // its ASCII letters
    int spokenLatinWord = -1; // index in spokenLatinWords() of `latin`
    bool hasChinese = false;
    // The pronunciation candidates (the term's own syllables, then its stored aliases, without
    // repeats), each as its length followed by its syllables.
    QVarLengthArray<SyllableCode, 24> candidates;
    QVarLengthArray<CharMask, 2> tokenMasks;
    QStringList tokens;
};

TermFeatures buildTermFeatures(const QString& term, const QString& aliasesText);

// Guards the features kept on entries and the map of features by term. Taken before the
// character readings' lock.
std::mutex& termFeatureLock();

} // namespace recall

// What the planner keeps on an entry (DictionaryEntry::Derived): the texts its features were
// derived from (shared copies, so that any change to the entry's texts gives them new storage)
// and the features themselves.
struct DictionaryRecallMemo
{
    QString phraseText;
    QString replacement;
    QString pattern;
    QString aliasesText;
    QString term; // userTermText()
    recall::TermFeatures features; // a copy, so that a pass reads one block per entry

    bool matches(const DictionaryEntry& entry) const;
};

namespace recall {

// The entry's term and features, derived again only when one of its texts changed. Callers hold
// termFeatureLock().
const DictionaryRecallMemo& recallMemoLocked(const DictionaryEntry& entry);

} // namespace recall
} // namespace velliper

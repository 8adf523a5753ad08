#pragma once

#include "dictionary/recall/PinyinSyllables.h"

#include <QString>

#include <vector>

namespace velliper::recall {

// A Latin word (an acronym, a product word) and the syllable sequences in which Chinese speakers
// say it letter by letter ("gpt": ji pi ti).
struct SpokenLatinWord
{
    QString word;
    std::vector<SyllableSequence> spokenForms;
};

// The fixed table, built once on first use (thread-safe) and read-only afterwards.
const std::vector<SpokenLatinWord>& spokenLatinWords();

// The table index of a lower-case word, white space ignored; -1 when it is not in the table.
int spokenLatinWordIndex(const QString& word);

} // namespace velliper::recall

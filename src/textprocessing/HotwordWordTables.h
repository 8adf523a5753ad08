#pragma once

#include <QSet>
#include <QString>

namespace velliper {

// The two word tables of the local hotword rules, built once on first use (thread-safe).

// 68 lower-case English words that are never learned as a hotword on their own.
const QSet<QString>& hotwordEnglishStopwords();
// The 407 toneless Hanyu Pinyin syllables in lower-case ASCII, with ü written as v.
const QSet<QString>& hotwordPinyinSyllables();

} // namespace velliper

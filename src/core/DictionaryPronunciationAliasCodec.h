#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace velliper {

// One pronunciation of a term: toneless pinyin syllables, ü written v ("lv").
using PronunciationAlias = QStringList;
using PronunciationAliasList = QList<PronunciationAlias>;

// The stored text of an entry's pronunciation aliases: a compact JSON array of syllable arrays,
// at most eight distinct aliases of valid syllables, the empty string for none. Every reader goes
// through decode(), which cleans whatever it is given.
class DictionaryPronunciationAliasCodec
{
public:
    static constexpr qsizetype kMaxAliases = 8;

    // Trims and lower-cases syllables, drops aliases that are empty or hold an invalid syllable,
    // drops repeats, keeps the first eight.
    static PronunciationAliasList normalize(const PronunciationAliasList& aliases);
    static QString encode(const PronunciationAliasList& aliases);
    static PronunciationAliasList decode(const QString& text);

    // 1 to 6 lower-case ASCII letters forming an initial and a final, or a final alone.
    static bool isValidPinyinSyllable(QStringView syllable);
};

} // namespace velliper

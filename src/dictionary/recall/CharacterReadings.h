#pragma once

#include "dictionary/recall/PinyinSyllables.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <unicode/uversion.h>
#include <unordered_map>

U_NAMESPACE_BEGIN
class Transliterator;
U_NAMESPACE_END

namespace velliper::recall {

// The toneless pinyin of single ideographs, from ICU's Latin transliteration. Transliterating a
// whole transcript costs milliseconds, so each character is read once and kept; a character with
// several readings gets the one the transliteration gives it alone. Thread-safe (one lock, taken
// before the syllable numbering's); the shared instance lives until the process ends.
class CharacterReadings
{
public:
    static CharacterReadings& shared();

    // The codes of the text's ideographs in order; everything else is ignored.
    void appendCodes(QStringView text, SyllableSequence& codes);
    QStringList syllables(QStringView text);

private:
    struct Reading
    {
        QStringList syllables;
        SyllableSequence codes;
    };

    CharacterReadings();
    const Reading& readingLocked(char32_t c);

    std::mutex m_mutex;
    std::unique_ptr<icu::Transliterator> m_transliterator;
    std::unordered_map<char32_t, Reading> m_readings;
};

// Toneless pinyin of the ideographs in the text, one syllable each ("人工智能" -> ren gong zhi
// neng, "绿" -> lu); everything but ideographs is ignored, so syllables run across other text.
QStringList phoneticSyllables(const QString& text);

} // namespace velliper::recall

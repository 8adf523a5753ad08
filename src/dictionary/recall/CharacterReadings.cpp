/*
 * Turns the ideographs of a text into pinyin syllables or their codes, one character at a time.
 * Both lookups walk the code points under the lock, skip what is not ideographic and ask
 * readingLocked, which transliterates a character when it is first met and answers from the map
 * afterwards. Without a transliterator the readings are empty, so texts yield no syllables instead
 * of an error.
 */
#include "dictionary/recall/CharacterReadings.h"

#include "dictionary/recall/RecallText.h"
#include "foundation/Logging.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace velliper::recall {

CharacterReadings& CharacterReadings::shared()
{
    static CharacterReadings* readings = new CharacterReadings;
    return *readings;
}

CharacterReadings::CharacterReadings()
{
    UErrorCode status = U_ZERO_ERROR;
    // Decomposing first splits tone marks and the dots of ü from their letters so that they can be
    // removed: "lǜ" ends as "lu".
    m_transliterator.reset(icu::Transliterator::createInstance(
        "Any-Latin; NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) {
        m_transliterator.reset();
        qCWarning(lcRecall()) << "[Recall] transliterator.unavailable";
    }
}

void CharacterReadings::appendCodes(QStringView text, SyllableSequence& codes)
{
    std::lock_guard guard(m_mutex);
    forEachCodePoint(text, [&](char32_t c, QStringView) {
        if (!isIdeographic(c))
            return;
        const Reading& reading = readingLocked(c);
        codes.insert(codes.end(), reading.codes.begin(), reading.codes.end());
    });
}

QStringList CharacterReadings::syllables(QStringView text)
{
    std::lock_guard guard(m_mutex);
    QStringList syllables;
    forEachCodePoint(text, [&](char32_t c, QStringView) {
        if (isIdeographic(c))
            syllables += readingLocked(c).syllables;
    });
    return syllables;
}

const CharacterReadings::Reading& CharacterReadings::readingLocked(char32_t c)
{
    if (const auto found = m_readings.find(c); found != m_readings.end())
        return found->second;
    Reading reading;
    if (m_transliterator) {
        icu::UnicodeString text {UChar32(c)};
        m_transliterator->transliterate(text);
        const QString latin
            = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length())
                  .toLower();
        // Anything but a letter a to z separates syllables.
        QString piece;
        const auto flush = [&] {
            if (piece.isEmpty())
                return;
            reading.syllables << piece;
            piece.clear();
        };
        for (const QChar ch : latin) {
            if (ch >= u'a' && ch <= u'z')
                piece += ch;
            else
                flush();
        }
        // The last syllable has no separator after it: "lu" is still in piece when the loop ends.
        flush();
        reading.codes = syllableCodes(reading.syllables);
    }
    // Nothing is erased and unordered_map keeps element addresses through a rehash, so the
    // returned reference stays valid. Empty readings are kept too.
    return m_readings.emplace(c, std::move(reading)).first->second;
}

QStringList phoneticSyllables(const QString& text)
{
    return CharacterReadings::shared().syllables(text);
}

} // namespace velliper::recall

#pragma once

#include "dictionary/recall/CharMask.h"
#include "dictionary/recall/PinyinSyllables.h"

#include <QSet>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

namespace velliper::recall {

// A folded text that many terms are compared with: its syllables, a summary of its characters
// and, built on first need, bitsets of where each syllable occurs, so that finding a run of
// syllables is a few word operations. One thread at a time; cheap to build.
class TextContext
{
public:
    explicit TextContext(QString text);

    const QString& text() const { return m_text; }
    const CharMask& mask() const { return m_mask; }

    // False only when some character of the needle is not in the text.
    bool mayContain(const QString& needle) const
    {
        for (const QChar c : needle) {
            if (!(m_present[c.unicode() >> 6] & (quint64(1) << (c.unicode() & 63))))
                return false;
        }
        return true;
    }

    bool contains(const QString& needle, const CharMask& needleMask) const
    {
        return !needle.isEmpty() && needleMask.within(m_mask) && mayContain(needle)
            && m_text.contains(needle);
    }

    const QSet<QString>& tokens();

    // Whether some run of the text's syllables sounds like one of the candidates (each given as
    // its length followed by its syllables).
    template<typename Codes>
    bool phoneticMatch(const Codes& candidates)
    {
        if (m_codes.empty())
            return false;
        for (qsizetype i = 0; i < qsizetype(candidates.size()); i += 1 + candidates[i]) {
            const size_t length = candidates[i];
            if (length > 0 && length <= m_codes.size()
                && runMatches(&candidates[i + 1], length, /*fuzzy=*/true))
                return true;
        }
        return false;
    }

    // Whether the text's syllables hold one of the spoken forms of the word at this index of
    // spokenLatinWords() exactly; false for -1.
    bool spokenLatinMatch(int index);

private:
    size_t bitsFor(SyllableCode code, bool fuzzy);
    bool runMatches(const SyllableCode* sequence, size_t length, bool fuzzy);

    QString m_text;
    CharMask m_mask;
    std::vector<quint64> m_present; // which UTF-16 units occur, for quick misses
    SyllableSequence m_codes;
    size_t m_words = 0;
    std::vector<qint32> m_fuzzyIndex;
    std::vector<qint32> m_exactIndex;
    std::unordered_map<SyllableCode, size_t> m_fuzzyOffsets;
    std::unordered_map<SyllableCode, size_t> m_exactOffsets;
    struct Occurrences
    {
        SyllableCode code;
        std::vector<quint32> positions;
    };
    std::vector<Occurrences> m_occurrences; // built on first need
    std::vector<quint64> m_bits;
    std::vector<quint64> m_acc;
    std::vector<signed char> m_spokenLatinMemo;
    std::optional<QSet<QString>> m_tokens;
};

} // namespace velliper::recall

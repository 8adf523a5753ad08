#include "dictionary/recall/TextContext.h"

#include "dictionary/recall/CharacterReadings.h"
#include "dictionary/recall/RecallText.h"
#include "dictionary/recall/SpokenLatinWords.h"

#include <algorithm>

namespace velliper::recall {

namespace {

// Finals below this are found by index, the rest through a map.
constexpr quint32 kIndexedFinals = 96;

} // namespace

TextContext::TextContext(QString text)
    : m_text(std::move(text))
    , m_mask(CharMask::of(m_text))
    , m_present(1024, 0)
{
    for (const QChar c : m_text)
        m_present[c.unicode() >> 6] |= quint64(1) << (c.unicode() & 63);
    CharacterReadings::shared().appendCodes(m_text, m_codes);
    m_words = (m_codes.size() + 63) / 64;
}

const QSet<QString>& TextContext::tokens()
{
    if (!m_tokens)
        m_tokens = tokenSet(m_text);
    return *m_tokens;
}

bool TextContext::spokenLatinMatch(int index)
{
    if (index < 0 || m_codes.empty())
        return false;
    const auto& words = spokenLatinWords();
    if (m_spokenLatinMemo.empty())
        m_spokenLatinMemo.assign(words.size(), -1);
    signed char& memo = m_spokenLatinMemo[size_t(index)];
    if (memo < 0) {
        memo = 0;
        for (const auto& form : words[size_t(index)].spokenForms) {
            if (!form.empty() && form.size() <= m_codes.size()
                && runMatches(form.data(), form.size(), /*fuzzy=*/false)) {
                memo = 1;
                break;
            }
        }
    }
    return memo == 1;
}

// The offset in m_bits of the bitset of positions whose syllable matches `code`.
size_t TextContext::bitsFor(SyllableCode code, bool fuzzy)
{
    const quint32 final = code & 0xFFFFFF;
    qint32* indexed = nullptr;
    if (final < kIndexedFinals) {
        auto& table = fuzzy ? m_fuzzyIndex : m_exactIndex;
        if (table.empty())
            table.assign(kSyllableInitialCount * kIndexedFinals, -1);
        indexed = &table[(code >> 24) * kIndexedFinals + final];
        if (*indexed >= 0)
            return size_t(*indexed);
    } else {
        auto& offsets = fuzzy ? m_fuzzyOffsets : m_exactOffsets;
        if (const auto found = offsets.find(code); found != offsets.end())
            return found->second;
    }
    if (m_occurrences.empty() && !m_codes.empty()) {
        // Each distinct syllable of the text once, with where it occurs: a text has far fewer
        // distinct syllables than positions, and a fuzzy comparison is the costly part.
        std::unordered_map<SyllableCode, size_t> slot;
        for (size_t p = 0; p < m_codes.size(); ++p) {
            const auto [it, added] = slot.try_emplace(m_codes[p], m_occurrences.size());
            if (added)
                m_occurrences.push_back({m_codes[p], {}});
            m_occurrences[it->second].positions.push_back(quint32(p));
        }
    }
    const size_t offset = m_bits.size();
    m_bits.resize(offset + m_words, 0);
    for (const Occurrences& occurrences : m_occurrences) {
        if (fuzzy ? !syllablesSoundAlike(occurrences.code, code) : occurrences.code != code)
            continue;
        for (const quint32 p : occurrences.positions)
            m_bits[offset + p / 64] |= quint64(1) << (p % 64);
    }
    if (indexed)
        *indexed = qint32(offset);
    else
        (fuzzy ? m_fuzzyOffsets : m_exactOffsets).emplace(code, offset);
    return offset;
}

// A run starting at p matches when position p + k matches the k-th syllable for every k: the
// bitsets, shifted down by k, all have bit p.
bool TextContext::runMatches(const SyllableCode* sequence, size_t length, bool fuzzy)
{
    size_t offset = bitsFor(sequence[0], fuzzy);
    m_acc.assign(m_bits.begin() + qsizetype(offset), m_bits.begin() + qsizetype(offset + m_words));
    if (std::all_of(m_acc.begin(), m_acc.end(), [](quint64 w) { return w == 0; }))
        return false;
    for (size_t k = 1; k < length; ++k) {
        offset = bitsFor(sequence[k], fuzzy);
        const quint64* bits = m_bits.data() + offset;
        const size_t wordShift = k / 64;
        const size_t bitShift = k % 64;
        bool any = false;
        for (size_t w = 0; w < m_words; ++w) {
            const size_t source = w + wordShift;
            quint64 shifted = source < m_words ? bits[source] >> bitShift : 0;
            if (bitShift && source + 1 < m_words)
                shifted |= bits[source + 1] << (64 - bitShift);
            m_acc[w] &= shifted;
            any = any || m_acc[w];
        }
        if (!any)
            return false;
    }
    return true;
}

} // namespace velliper::recall

#pragma once

#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <utility>
#include <vector>

namespace velliper::recall {

// A toneless pinyin syllable as one number, (initial << 24) | final, so that comparing a
// transcript's syllables with thousands of terms compares integers. Initials are 0 (none), 1 to 3
// (zh, ch, sh), then 4 + the letter's position in kSingleLetterInitials. Finals are numbered as
// the process first meets them, except the ten finals of the fuzzy pairs, fixed at 1 to 10 so that
// partners are one step apart. Codes hold for the life of the process and are never stored.
using SyllableCode = quint32;
using SyllableSequence = std::vector<SyllableCode>;

inline constexpr int kSyllableInitialCount = 24;
inline constexpr char kSingleLetterInitials[] = "bpmfdtnlgkhjqxzcsrwy";

// The initial and the final: "zh", "ch" or "sh" (tested in that order), else one letter of
// kSingleLetterInitials, else no initial and the whole syllable as the final.
std::pair<QStringView, QStringView> splitSyllable(QStringView syllable);

// Thread-safe; the same syllable always gets the same code.
SyllableCode syllableCode(QStringView syllable);
SyllableSequence syllableCodes(const QStringList& syllables);

namespace detail {

constexpr int initialNumber(char letter)
{
    for (int i = 0; kSingleLetterInitials[i]; ++i) {
        if (kSingleLetterInitials[i] == letter)
            return 4 + i;
    }
    return 0;
}

using InitialTable = std::array<std::array<bool, kSyllableInitialCount>, kSyllableInitialCount>;

constexpr InitialTable makeInterchangeableInitials()
{
    InitialTable table {};
    for (int i = 0; i < kSyllableInitialCount; ++i)
        table[i][i] = true;
    const int pairs[][2] = {
        {initialNumber('s'), 3}, // s  sh
        {initialNumber('c'), 2}, // c  ch
        {initialNumber('z'), 1}, // z  zh
        {initialNumber('l'), initialNumber('n')},
        {initialNumber('f'), initialNumber('h')},
        {initialNumber('l'), initialNumber('r')},
    };
    for (const auto& pair : pairs) {
        table[pair[0]][pair[1]] = true;
        table[pair[1]][pair[0]] = true;
    }
    return table;
}

inline constexpr InitialTable kInterchangeableInitials = makeInterchangeableInitials();

// an/ang, en/eng, in/ing, ian/iang, uan/uang are numbered 1 to 10 in that order.
constexpr bool finalsInterchangeable(quint32 a, quint32 b)
{
    return a == b || (a >= 1 && a <= 10 && b >= 1 && b <= 10 && ((a - 1) ^ 1) == (b - 1));
}

} // namespace detail

// Equal, or alike when the initials are equal or one of {s, sh}, {c, ch}, {z, zh}, {l, n},
// {f, h}, {l, r}, and the finals are equal or one of {an, ang}, {en, eng}, {in, ing},
// {ian, iang}, {uan, uang}.
inline bool syllablesSoundAlike(SyllableCode a, SyllableCode b)
{
    return a == b
        || (detail::kInterchangeableInitials[a >> 24][b >> 24]
            && detail::finalsInterchangeable(a & 0xFFFFFF, b & 0xFFFFFF));
}

} // namespace velliper::recall

/*
 * Splits toneless pinyin syllables into initial and final and packs the numbers of both into one
 * code. Numbers of initials follow from fixed rules, while finals are looked up in a shared table
 * that grows as new ones appear, so coding a syllable needs that table's lock. The list version
 * takes the lock once for the whole list.
 */
#include "dictionary/recall/PinyinSyllables.h"

#include <QString>

#include <mutex>
#include <unordered_map>

namespace velliper::recall {

namespace {

// Partners must stay adjacent, starting at an even index: entry i gets number i + 1, so "an" is 1
// and "ang" is 2, and finalsInterchangeable pairs them because (1 - 1) ^ 1 equals 2 - 1.
constexpr std::array<const char16_t*, 10> kPairedFinals {u"an",  u"ang", u"en",   u"eng", u"in",
                                                         u"ing", u"ian", u"iang", u"uan", u"uang"};

// The numbers of finals. Its lock is the innermost of the planner's: holders take no other lock.
class FinalNumbers
{
public:
    static FinalNumbers& shared()
    {
        static FinalNumbers* numbers = new FinalNumbers;
        return *numbers;
    }

    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    // Callers hold lock().
    quint32 numberLocked(QStringView final)
    {
        // A final not seen before takes the next number, starting at 11 after the ten fixed ones.
        // An empty final is a key like the others.
        QString key = final.toString();
        auto found = m_numbers.find(key);
        if (found == m_numbers.end())
            found = m_numbers.emplace(std::move(key), m_next++).first;
        return found->second;
    }

private:
    FinalNumbers()
    {
        for (quint32 i = 0; i < kPairedFinals.size(); ++i)
            m_numbers.emplace(QString::fromUtf16(kPairedFinals[i]), i + 1);
    }

    std::mutex m_mutex;
    std::unordered_map<QString, quint32> m_numbers;
    quint32 m_next = quint32(kPairedFinals.size()) + 1;
};

int initialNumber(QStringView initial)
{
    if (initial.isEmpty())
        return 0;
    if (initial == u"zh")
        return 1;
    if (initial == u"ch")
        return 2;
    if (initial == u"sh")
        return 3;
    return detail::initialNumber(char(initial[0].unicode()));
}

// For "zhang" the initial "zh" is 1 and the final "ang" is 2, giving 0x01000002. The final has the
// low 24 bits to itself.
SyllableCode codeLocked(FinalNumbers& finals, QStringView syllable)
{
    const auto [initial, final] = splitSyllable(syllable);
    return (SyllableCode(initialNumber(initial)) << 24) | finals.numberLocked(final);
}

} // namespace

std::pair<QStringView, QStringView> splitSyllable(QStringView syllable)
{
    qsizetype initialLength = 0;
    // The two-letter initials go first, else "shi" would split into "s" and "hi". The test below
    // 128 keeps the narrowing to char from turning another character into a letter.
    if (syllable.startsWith(u"zh") || syllable.startsWith(u"ch") || syllable.startsWith(u"sh"))
        initialLength = 2;
    else if (!syllable.isEmpty() && syllable[0].unicode() < 128
             && detail::initialNumber(char(syllable[0].unicode())) != 0)
        initialLength = 1;
    return {syllable.first(initialLength), syllable.sliced(initialLength)};
}

SyllableCode syllableCode(QStringView syllable)
{
    FinalNumbers& finals = FinalNumbers::shared();
    const auto guard = finals.lock();
    return codeLocked(finals, syllable);
}

SyllableSequence syllableCodes(const QStringList& syllables)
{
    FinalNumbers& finals = FinalNumbers::shared();
    const auto guard = finals.lock();
    SyllableSequence codes;
    codes.reserve(size_t(syllables.size()));
    for (const auto& syllable : syllables)
        codes.push_back(codeLocked(finals, syllable));
    return codes;
}

} // namespace velliper::recall

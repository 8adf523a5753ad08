#include "dictionary/DictionaryRecallPlanner.h"

#include "dictionary/DictionaryPronunciationAliasCodec.h"
#include "foundation/Logging.h"
#include "foundation/TestHooks.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <mutex>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unordered_map>

namespace velliper {

namespace {

constexpr qint64 kLatinPoints = 1100;
constexpr qint64 kPhoneticPoints = 1000;
constexpr qint64 kTokenPoints = 90;
constexpr qint64 kHandMadePoints = 140;
constexpr qint64 kMaxPriorityPoints = 120;
constexpr qint64 kMaxUsagePoints = 80;

// --- Syllables as numbers -------------------------------------------------------------------
//
// A syllable is coded as (initial << 24) | final: the initial is one of 24 fixed values (none,
// zh, ch, sh, then the letters of "bpmfdtnlgkhjqxzcsrwy"); finals are numbered as they are first
// met, with the ten finals of the fuzzy pairs fixed at 1 to 10 so that a partner is one step away.
using SyllableCode = quint32;
using SyllableSequence = std::vector<SyllableCode>;

constexpr int kInitialCount = 24;
constexpr char kSingleInitials[] = "bpmfdtnlgkhjqxzcsrwy";

constexpr int initialIndex(char letter)
{
    for (int i = 0; kSingleInitials[i]; ++i) {
        if (kSingleInitials[i] == letter)
            return 4 + i;
    }
    return 0;
}

constexpr std::array<std::array<bool, kInitialCount>, kInitialCount> makeInitialMatches()
{
    std::array<std::array<bool, kInitialCount>, kInitialCount> table {};
    for (int i = 0; i < kInitialCount; ++i)
        table[i][i] = true;
    const int pairs[][2] = {
        {initialIndex('s'), 3}, // s  sh
        {initialIndex('c'), 2}, // c  ch
        {initialIndex('z'), 1}, // z  zh
        {initialIndex('l'), initialIndex('n')}, // l  n
        {initialIndex('f'), initialIndex('h')}, // f  h
        {initialIndex('l'), initialIndex('r')}, // l  r
    };
    for (const auto& pair : pairs) {
        table[pair[0]][pair[1]] = true;
        table[pair[1]][pair[0]] = true;
    }
    return table;
}

constexpr auto kInitialMatches = makeInitialMatches();

// an/ang, en/eng, in/ing, ian/iang, uan/uang.
constexpr std::array<const char16_t*, 10> kPairedFinals {u"an",  u"ang", u"en",   u"eng", u"in",
                                                         u"ing", u"ian", u"iang", u"uan", u"uang"};

inline bool finalsMatch(quint32 a, quint32 b)
{
    return a == b || (a >= 1 && a <= 10 && b >= 1 && b <= 10 && ((a - 1) ^ 1) == (b - 1));
}

inline bool fuzzyMatch(SyllableCode a, SyllableCode b)
{
    return a == b || (kInitialMatches[a >> 24][b >> 24] && finalsMatch(a & 0xFFFFFF, b & 0xFFFFFF));
}

bool isIdeographic(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_IDEOGRAPHIC);
}

template<typename F>
void forEachCodePoint(QStringView text, F&& body)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        body(c, text.mid(i, length));
        i += length - 1;
    }
}

// --- Readings of characters -----------------------------------------------------------------
//
// Transliterating a whole transcript costs milliseconds, so each character's reading is taken once
// from ICU's Latin transliteration and kept. Characters are read one by one; which reading a
// character with several gets is what the transliteration gives it alone.
class PhoneticTables
{
public:
    static PhoneticTables& shared()
    {
        static PhoneticTables* tables = new PhoneticTables;
        return *tables;
    }

    struct Reading
    {
        QStringList syllables;
        SyllableSequence codes;
    };

    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    // Callers hold lock().
    void appendReadings(QStringView text, SyllableSequence* codes, QStringList* syllables)
    {
        forEachCodePoint(text, [&](char32_t c, QStringView) {
            if (!isIdeographic(c))
                return;
            const Reading& reading = readingLocked(c);
            if (codes)
                codes->insert(codes->end(), reading.codes.begin(), reading.codes.end());
            if (syllables)
                *syllables += reading.syllables;
        });
    }

    SyllableCode encodeLocked(QStringView syllable)
    {
        int initial = 0;
        qsizetype initialLength = 0;
        if (syllable.startsWith(u"zh")) {
            initial = 1;
            initialLength = 2;
        } else if (syllable.startsWith(u"ch")) {
            initial = 2;
            initialLength = 2;
        } else if (syllable.startsWith(u"sh")) {
            initial = 3;
            initialLength = 2;
        } else if (!syllable.isEmpty() && syllable[0].unicode() < 128) {
            initial = initialIndex(char(syllable[0].unicode()));
            initialLength = initial ? 1 : 0;
        }
        const QString final = syllable.mid(initialLength).toString();
        auto found = m_finals.find(final);
        if (found == m_finals.end())
            found = m_finals.emplace(final, m_nextFinal++).first;
        return (SyllableCode(initial) << 24) | found->second;
    }

private:
    PhoneticTables()
    {
        for (quint32 i = 0; i < kPairedFinals.size(); ++i)
            m_finals.emplace(QString::fromUtf16(kPairedFinals[i]), i + 1);
        UErrorCode status = U_ZERO_ERROR;
        m_transliterator.reset(icu::Transliterator::createInstance(
            "Any-Latin; NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            m_transliterator.reset();
            qCWarning(logCategory("Recall")) << "[Recall] transliterator.unavailable";
        }
    }

    const Reading& readingLocked(char32_t c)
    {
        if (const auto found = m_readings.find(c); found != m_readings.end())
            return found->second;
        Reading reading;
        if (m_transliterator) {
            icu::UnicodeString text {UChar32(c)};
            m_transliterator->transliterate(text);
            const QString latin
                = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                     text.length())
                      .toLower();
            QString piece;
            const auto flush = [&] {
                if (piece.isEmpty())
                    return;
                reading.codes.push_back(encodeLocked(piece));
                reading.syllables << piece;
                piece.clear();
            };
            for (const QChar ch : latin) {
                if (ch >= u'a' && ch <= u'z')
                    piece += ch;
                else
                    flush();
            }
            flush();
        }
        return m_readings.emplace(c, std::move(reading)).first->second;
    }

    std::mutex m_mutex;
    std::unique_ptr<icu::Transliterator> m_transliterator;
    std::unordered_map<char32_t, Reading> m_readings;
    std::unordered_map<QString, quint32> m_finals;
    quint32 m_nextFinal = quint32(kPairedFinals.size()) + 1;
};

SyllableSequence encodeSyllables(const QStringList& syllables)
{
    auto& tables = PhoneticTables::shared();
    const auto guard = tables.lock();
    SyllableSequence codes;
    codes.reserve(size_t(syllables.size()));
    for (const auto& syllable : syllables)
        codes.push_back(tables.encodeLocked(syllable));
    return codes;
}

// --- Letters spoken as Chinese syllables ----------------------------------------------------

struct LatinAliases
{
    QString key;
    std::vector<SyllableSequence> sequences;
};

const std::vector<LatinAliases>& latinPinyinAliases()
{
    static const std::vector<LatinAliases> table = [] {
        const std::vector<std::pair<const char*, const char*>> source {
            {"ai", "a ai;e ai;ai ai"},
            {"aigc", "a ai ji xi;e ai ji xi;ai ai ji xi"},
            {"agi", "a ji ai;e ji ai;ai ji ai"},
            {"api", "a pi ai;e pi ai;ai pi ai"},
            {"app", "a pi pi;e pi pi"},
            {"asr", "a ai si a;a ai si er;e ai si er"},
            {"cpu", "xi pi you"},
            {"crm", "xi a er ai mu"},
            {"erp", "yi a er pi"},
            {"gpt", "ji pi ti"},
            {"gpu", "ji pi you"},
            {"http", "ai chi ti ti pi"},
            {"https", "ai chi ti ti pi ai si"},
            {"json", "jie sen"},
            {"kpi", "kai pi ai"},
            {"llm", "ai er ai er ai mu"},
            {"nlp", "en ai er pi"},
            {"ocr", "ou xi a er"},
            {"okr", "ou kai a er"},
            {"pdf", "pi di ai fu"},
            {"prompt", "pu rong pu te;pu long pu te;pu lang pu te;po lang pu te"},
            {"sdk", "ai si di kai"},
            {"sql", "ai si kou ai er;si kou ai er"},
            {"ui", "you ai"},
            {"url", "you a er ai er"},
            {"ux", "you ai ke si"},
            {"vpn", "wei pi en"},
        };
        std::vector<LatinAliases> built;
        for (const auto& [key, sequences] : source) {
            LatinAliases aliases {QString::fromLatin1(key), {}};
            for (const auto& sequence : QString::fromLatin1(sequences).split(u';'))
                aliases.sequences.push_back(encodeSyllables(sequence.split(u' ')));
            built.push_back(std::move(aliases));
        }
        return built;
    }();
    return table;
}

int latinAliasIndex(const QString& latin)
{
    QString key = latin;
    key.removeIf([](QChar c) { return c.isSpace(); });
    const auto& table = latinPinyinAliases();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].key == key)
            return int(i);
    }
    return -1;
}

// --- Text helpers ---------------------------------------------------------------------------

QString latinCharactersOnly(const QString& text)
{
    QString latin;
    for (const QChar c : text) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            latin += c;
    }
    return latin;
}

bool hasIdeograph(QStringView text)
{
    bool found = false;
    forEachCodePoint(text, [&](char32_t c, QStringView) { found = found || isIdeographic(c); });
    return found;
}

QSet<QString> tokenSet(const QString& text)
{
    QString mapped;
    mapped.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, QStringView units) {
        const auto category = QChar::category(c);
        const bool alphanumeric
            = (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other)
            || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (alphanumeric || (!QChar::isSpace(c) && isIdeographic(c)))
            mapped += units;
        else
            mapped += u' ';
    });
    QSet<QString> tokens;
    for (const auto& piece : mapped.split(u' ', Qt::SkipEmptyParts))
        tokens.insert(piece);
    return tokens;
}

// --- What a term brings to every comparison ---------------------------------------------------

// A 256-bit summary of which UTF-16 units occur in a string: a string can only occur inside
// another if its summary is covered. It lets most entries be judged without reading their text.
struct CharMask
{
    std::array<quint64, 4> bits {};

    static unsigned slot(char16_t c) { return (unsigned(c) * 0x9E3779B1u) >> 24; }

    static CharMask of(QStringView text)
    {
        CharMask mask;
        for (const QChar c : text) {
            const unsigned i = slot(c.unicode());
            mask.bits[i >> 6] |= quint64(1) << (i & 63);
        }
        return mask;
    }

    bool within(const CharMask& other) const
    {
        return !((bits[0] & ~other.bits[0]) | (bits[1] & ~other.bits[1])
                 | (bits[2] & ~other.bits[2]) | (bits[3] & ~other.bits[3]));
    }
};

// Laid out for a pass over thousands of entries: everything a typical entry needs sits in one
// block, so judging it touches few cache lines.
struct TermFeatures
{
    CharMask keywordMask;
    CharMask latinMask;
    QString keyword;
    QString latin;
    int latinAliases = -1;
    bool hasChinese = false;
    // The pronunciation candidates, each as its length followed by its syllables.
    QVarLengthArray<SyllableCode, 24> candidates;
    QVarLengthArray<CharMask, 2> tokenMasks;
    QStringList tokens;
};

TermFeatures buildFeatures(const QString& term, const QString& aliasesText)
{
    TermFeatures features;
    features.keyword = DictionaryRecallPlanner::fold(term);
    features.keywordMask = CharMask::of(features.keyword);
    features.latin = latinCharactersOnly(features.keyword);
    features.latinMask = CharMask::of(features.latin);
    if (!features.latin.isEmpty())
        features.latinAliases = latinAliasIndex(features.latin);
    features.hasChinese = hasIdeograph(features.keyword);
    features.tokens = tokenSet(features.keyword).values();
    for (const auto& token : features.tokens)
        features.tokenMasks.append(CharMask::of(token));

    SyllableSequence own;
    {
        auto& tables = PhoneticTables::shared();
        const auto guard = tables.lock();
        tables.appendReadings(features.keyword, &own, nullptr);
    }
    std::vector<SyllableSequence> candidates;
    if (!own.empty())
        candidates.push_back(std::move(own));
    for (const auto& alias : DictionaryPronunciationAliasCodec::decode(aliasesText))
        candidates.push_back(encodeSyllables(alias));
    std::vector<SyllableSequence> kept;
    for (auto& candidate : candidates) {
        if (candidate.empty() || std::find(kept.begin(), kept.end(), candidate) != kept.end())
            continue;
        kept.push_back(std::move(candidate));
    }
    for (const auto& candidate : kept) {
        features.candidates.append(SyllableCode(candidate.size()));
        features.candidates.append(candidate.data(), qsizetype(candidate.size()));
    }
    return features;
}

// Features by term and alias text, shared by every entry with that term. Guarded by plannerLock().
struct FeatureKey
{
    QString term;
    QString aliasesText;
    bool operator==(const FeatureKey&) const = default;
};

struct FeatureKeyHash
{
    size_t operator()(const FeatureKey& key) const
    {
        return qHash(key.term, qHash(key.aliasesText));
    }
};

using FeatureMap
    = std::unordered_map<FeatureKey, std::shared_ptr<const TermFeatures>, FeatureKeyHash>;

// A dictionary far larger than any user's would otherwise grow the map without end.
constexpr size_t kFeatureCapacity = 200000;

std::mutex& plannerLock()
{
    static std::mutex mutex;
    return mutex;
}

FeatureMap& featureMap()
{
    static FeatureMap* map = [] {
        auto* created = new FeatureMap;
        registerTestReset([created] {
            std::lock_guard lock(plannerLock());
            created->clear();
        });
        return created;
    }();
    return *map;
}

} // namespace

// What the planner keeps on an entry: the texts its features were derived from (shared copies, so
// that any change to the entry's texts gives them new storage) and the features.
struct DictionaryRecallMemo
{
    QString phraseText;
    QString replacement;
    QString pattern;
    QString aliasesText;
    QString term; // userTermText()
    TermFeatures features; // a copy, so that a pass reads one block per entry

    static bool same(const QString& a, const QString& b)
    {
        return a.constData() == b.constData() && a.size() == b.size();
    }

    bool matches(const DictionaryEntry& entry) const
    {
        return same(phraseText, entry.phraseText)
            && same(aliasesText, entry.pronunciationAliasesText)
            && same(replacement, entry.replacement) && same(pattern, entry.pattern);
    }
};

namespace {

// The entry's term and its features, derived again only when a text changed; callers hold
// plannerLock().
const DictionaryRecallMemo& recallMemoLocked(const DictionaryEntry& entry)
{
    if (const auto& memo = entry.derived.recall; memo && memo->matches(entry))
        return *memo;
    QString term = entry.userTermText();
    std::shared_ptr<const TermFeatures> features;
    if (!term.isEmpty()) {
        FeatureMap& map = featureMap();
        FeatureKey key {term, entry.pronunciationAliasesText};
        auto found = map.find(key);
        if (found == map.end()) {
            if (map.size() >= kFeatureCapacity)
                map.clear();
            auto built = std::make_shared<const TermFeatures>(buildFeatures(term, key.aliasesText));
            found = map.emplace(std::move(key), std::move(built)).first;
        }
        features = found->second;
    }
    entry.derived.recall = std::make_shared<const DictionaryRecallMemo>(DictionaryRecallMemo {
        entry.phraseText, entry.replacement, entry.pattern, entry.pronunciationAliasesText,
        std::move(term), features ? *features : TermFeatures()});
    return *entry.derived.recall;
}

// --- The text an entry is compared with -----------------------------------------------------

class TextContext
{
public:
    explicit TextContext(QString text)
        : m_text(std::move(text))
        , m_mask(CharMask::of(m_text))
        , m_present(1024, 0)
    {
        for (const QChar c : m_text)
            m_present[c.unicode() >> 6] |= quint64(1) << (c.unicode() & 63);
        auto& tables = PhoneticTables::shared();
        const auto guard = tables.lock();
        tables.appendReadings(m_text, &m_codes, nullptr);
        m_words = (m_codes.size() + 63) / 64;
    }

    const QString& text() const { return m_text; }
    const CharMask& mask() const { return m_mask; }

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

    const QSet<QString>& tokens()
    {
        if (!m_tokens)
            m_tokens = tokenSet(m_text);
        return *m_tokens;
    }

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

    // Whether the text's syllables hold one of the spoken forms of a Latin word exactly.
    bool latinAliasMatch(int index)
    {
        if (index < 0 || m_codes.empty())
            return false;
        if (m_latinMemo.empty())
            m_latinMemo.assign(latinPinyinAliases().size(), -1);
        signed char& memo = m_latinMemo[size_t(index)];
        if (memo < 0) {
            memo = 0;
            for (const auto& sequence : latinPinyinAliases()[size_t(index)].sequences) {
                if (!sequence.empty() && sequence.size() <= m_codes.size()
                    && runMatches(sequence.data(), sequence.size(), /*fuzzy=*/false)) {
                    memo = 1;
                    break;
                }
            }
        }
        return memo == 1;
    }

private:
    // Offsets into m_bits of the bitset of positions whose syllable matches `code`. Common codes
    // are found by index, the rest through a map.
    static constexpr quint32 kIndexedFinals = 96;

    size_t bitsFor(SyllableCode code, bool fuzzy)
    {
        const quint32 final = code & 0xFFFFFF;
        qint32* indexed = nullptr;
        if (final < kIndexedFinals) {
            auto& table = fuzzy ? m_fuzzyIndex : m_exactIndex;
            if (table.empty())
                table.assign(kInitialCount * kIndexedFinals, -1);
            indexed = &table[(code >> 24) * kIndexedFinals + final];
            if (*indexed >= 0)
                return size_t(*indexed);
        } else {
            auto& offsets = fuzzy ? m_fuzzyOffsets : m_exactOffsets;
            if (const auto found = offsets.find(code); found != offsets.end())
                return found->second;
        }
        const size_t offset = m_bits.size();
        m_bits.resize(offset + m_words, 0);
        for (size_t p = 0; p < m_codes.size(); ++p) {
            if (fuzzy ? fuzzyMatch(m_codes[p], code) : m_codes[p] == code)
                m_bits[offset + p / 64] |= quint64(1) << (p % 64);
        }
        if (indexed)
            *indexed = qint32(offset);
        else
            (fuzzy ? m_fuzzyOffsets : m_exactOffsets).emplace(code, offset);
        return offset;
    }

    // A run starting at p matches when position p + k matches the k-th syllable for every k:
    // the bitsets, shifted down by k, all have bit p.
    bool runMatches(const SyllableCode* sequence, size_t length, bool fuzzy)
    {
        size_t offset = bitsFor(sequence[0], fuzzy);
        m_acc.assign(m_bits.begin() + qsizetype(offset),
                     m_bits.begin() + qsizetype(offset + m_words));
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

    QString m_text;
    CharMask m_mask;
    std::vector<quint64> m_present; // which UTF-16 units occur, for quick misses
    SyllableSequence m_codes;
    size_t m_words = 0;
    std::vector<qint32> m_fuzzyIndex;
    std::vector<qint32> m_exactIndex;
    std::unordered_map<SyllableCode, size_t> m_fuzzyOffsets;
    std::unordered_map<SyllableCode, size_t> m_exactOffsets;
    std::vector<quint64> m_bits;
    std::vector<quint64> m_acc;
    std::vector<signed char> m_latinMemo;
    std::optional<QSet<QString>> m_tokens;
};

qint64 scoreEntry(const DictionaryEntry& entry, const TermFeatures& features, TextContext& context)
{
    const QString& keyword = features.keyword;
    if (keyword.isEmpty())
        return 0;
    const bool literal = context.contains(keyword, features.keywordMask);
    std::optional<TextContext> restContext;
    if (literal)
        restContext.emplace(QString(context.text()).replace(keyword, QStringLiteral(" ")));
    TextContext& rest = literal ? *restContext : context;

    qint64 latinPoints = 0;
    if (!features.latin.isEmpty()
        && (rest.contains(features.latin, features.latinMask)
            || rest.latinAliasMatch(features.latinAliases)))
        latinPoints = kLatinPoints;

    qint64 phoneticPoints = 0;
    if (features.hasChinese && (features.latin.isEmpty() || latinPoints > 0)
        && rest.phoneticMatch(features.candidates))
        phoneticPoints = kPhoneticPoints;

    qint64 tokenPoints = 0;
    for (qsizetype i = 0; i < features.tokenMasks.size(); ++i) {
        if (!features.tokenMasks[i].within(context.mask()))
            continue;
        const QString& token = features.tokens[i];
        if (context.mayContain(token) && context.tokens().contains(token))
            tokenPoints += kTokenPoints;
    }

    const qint64 base = latinPoints + phoneticPoints + tokenPoints;
    if (literal && latinPoints == 0 && phoneticPoints == 0)
        return 0;
    if (base < 1)
        return 0;
    return base + (entry.isAutoHotword ? 0 : kHandMadePoints)
        + std::clamp<qint64>(entry.priority, 0, kMaxPriorityPoints)
        + std::clamp<qint64>(entry.usageCount, 0, kMaxUsagePoints);
}

} // namespace

QString DictionaryRecallPlanner::fold(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    forEachCodePoint(decomposed, [&](char32_t c, QStringView units) {
        if (QChar::category(c) != QChar::Mark_NonSpacing)
            stripped += units;
    });
    return stripped.normalized(QString::NormalizationForm_C).toCaseFolded().trimmed();
}

QStringList DictionaryRecallPlanner::phoneticSyllables(const QString& text)
{
    QStringList syllables;
    auto& tables = PhoneticTables::shared();
    const auto guard = tables.lock();
    tables.appendReadings(text, nullptr, &syllables);
    return syllables;
}

qint64 DictionaryRecallPlanner::score(const DictionaryEntry& entry, const QString& text)
{
    latinPinyinAliases(); // built before any lock of the tables is held
    TextContext context(fold(text));
    std::lock_guard lock(plannerLock());
    const DictionaryRecallMemo& memo = recallMemoLocked(entry);
    return memo.term.isEmpty() ? 0 : scoreEntry(entry, memo.features, context);
}

std::vector<std::shared_ptr<DictionaryEntry>> DictionaryRecallPlanner::selectRelevantEntries(
    const QString& text, const std::vector<std::shared_ptr<DictionaryEntry>>& entries,
    Limits limits)
{
    const QString normalized = fold(text);
    if (normalized.isEmpty() || limits.maxEntries <= 0)
        return {};
    latinPinyinAliases();
    TextContext context(normalized);

    struct Scored
    {
        const DictionaryEntry* entry;
        size_t index;
        QString term;
        qint64 score;
    };
    std::vector<Scored> scored;
    {
        // One lock for the whole pass: it guards the features kept on the entries and the shared
        // map, and costs one acquisition instead of one per entry.
        std::lock_guard lock(plannerLock());
        constexpr size_t kEntryAhead = 16;
        constexpr size_t kMemoAhead = 8;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Large dictionaries do not fit the caches: fetch entries and their features ahead of
            // use, so that the pass is not one memory stall per entry.
            if (i + kEntryAhead < entries.size())
                __builtin_prefetch(entries[i + kEntryAhead].get());
            if (i + kMemoAhead < entries.size() && entries[i + kMemoAhead]) {
                if (const auto* ahead = entries[i + kMemoAhead]->derived.recall.get()) {
                    const char* bytes = reinterpret_cast<const char*>(ahead);
                    for (size_t line = 0; line < sizeof(DictionaryRecallMemo); line += 64)
                        __builtin_prefetch(bytes + line);
                }
            }
            const DictionaryEntry* entry = entries[i].get();
            if (!entry || entry->isDisabled)
                continue;
            const DictionaryRecallMemo& memo = recallMemoLocked(*entry);
            if (memo.term.isEmpty())
                continue;
            const qint64 score = scoreEntry(*entry, memo.features, context);
            if (score >= 1)
                scored.push_back({entry, i, memo.term, score});
        }
    }
    // Only enabled entries are compared here, so the processing order is a strict weak ordering;
    // ties keep the input order, as a stable sort of the whole list would.
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (DictionaryEntry::preferredSortOrder(*a.entry, *b.entry))
            return true;
        if (DictionaryEntry::preferredSortOrder(*b.entry, *a.entry))
            return false;
        return a.index < b.index;
    });

    std::vector<std::shared_ptr<DictionaryEntry>> taken;
    QSet<QString> takenTerms;
    for (const Scored& candidate : scored) {
        if (qsizetype(taken.size()) >= limits.maxEntries)
            break;
        if (takenTerms.contains(candidate.term))
            continue;
        takenTerms.insert(candidate.term);
        taken.push_back(entries[candidate.index]);
    }
    return taken;
}

} // namespace velliper

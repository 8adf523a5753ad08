/*
 * Reduces an edit to the one stretch where two texts differ and decides whether that stretch reads
 * as a corrected word. Both texts are normalized, split into grapheme clusters and compared from
 * each end; the middle that is left may be widened with Han neighbours to give the correction some
 * context. extractPairs turns the result into a local pattern and replacement, while
 * uploadDecision adds the surrounding sentences or gives a reason for refusing. No state is kept
 * between calls, so the order of the checks inside each function decides the outcome.
 */
#include "textprocessing/LocalHotwordRules.h"

#include "foundation/Text.h"
#include "textprocessing/HotwordWordTables.h"

#include <algorithm>

namespace velliper {

// Fills two parallel lists, so index i in m_keys belongs to index i in m_characters. Comparisons
// read the composed keys, while text() joins the characters as written, so returned text keeps its
// own encoding.
CharacterList::CharacterList(const QString& text)
    : m_characters(graphemeClusters(text))
{
    m_keys.reserve(m_characters.size());
    for (const QString& character : std::as_const(m_characters))
        m_keys.append(character.normalized(QString::NormalizationForm_C));
}

QString CharacterList::text(qsizetype from, qsizetype to) const
{
    // from is clamped first and then serves as the lower bound for to, because std::clamp needs
    // its bounds in order. With 5 characters, text(-2, 9) joins all five and text(4, 2) gives an
    // empty string.
    from = std::clamp<qsizetype>(from, 0, size());
    to = std::clamp<qsizetype>(to, from, size());
    QString joined;
    for (qsizetype i = from; i < to; ++i)
        joined += m_characters[i];
    return joined;
}

namespace LocalHotwordRules {

namespace {

constexpr std::u16string_view kSentencePunctuation = u"，。！？；：,.!?;:()（）[]【】";
// Not a subset of the punctuation above: commas and colons do not end a sentence, but a line feed
// does.
constexpr std::u16string_view kSentenceBoundaries = u"。！？；.!?;\n";

bool isHanScalar(char32_t scalar)
{
    // Ideographs outside this block, such as those from U+3400 on, count as not Han and therefore
    // stop the widening and the run counting below.
    return scalar >= 0x4E00 && scalar <= 0x9FFF;
}

bool containsHanScalar(const QString& text)
{
    const auto scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), isHanScalar);
}

bool isWhitespaceScalar(char32_t scalar)
{
    return QChar::isSpace(scalar);
}

bool containsWhitespace(const QString& text)
{
    const auto scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), isWhitespaceScalar);
}

// Composes both sides first, so two encodings of the same accented letter count as no change, in
// line with the keys of CharacterList.
bool sameText(const QString& a, const QString& b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool isSentenceBoundary(const QString& character)
{
    // The size test comes first because at(0) needs at least one code unit.
    return character.size() == 1
        && kSentenceBoundaries.find(char16_t(character.at(0).unicode()))
        != std::u16string_view::npos;
}

// A character that is one ASCII scalar in [first, last].
bool isAsciiIn(const QString& character, char first, char last)
{
    return character.size() == 1 && character.at(0).unicode() >= uchar(first)
        && character.at(0).unicode() <= uchar(last);
}

bool isLowerAsciiLetter(const QString& character)
{
    return isAsciiIn(character, 'a', 'z');
}

// Both characters are Han and equal.
bool sameHan(const CharacterList& source, qsizetype i, const CharacterList& target, qsizetype j)
{
    return isHan(source.at(i)) && isHan(target.at(j)) && source.equal(i, target, j);
}

qsizetype characterCount(const QString& text)
{
    return graphemeCount(text);
}

} // namespace

bool isHan(const QString& character)
{
    // One Han scalar anywhere in the cluster is enough, so an ideograph followed by a variation
    // selector still counts.
    return containsHanScalar(character);
}

bool containsSentencePunctuation(const QString& text)
{
    const auto scalars = text.toUcs4();
    // Scalars above U+FFFF are ruled out before the cast, since cutting one down to 16 bits could
    // make it equal to a listed mark.
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return scalar <= 0xFFFF
            && kSentencePunctuation.find(char16_t(scalar)) != std::u16string_view::npos;
    });
}

bool isAllASCIIAlpha(const QString& text)
{
    // all_of is true for an empty range, so empty text needs its own answer.
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
    });
}

QString normalized(const QString& text)
{
    QString replaced = text;
    // trimmed() takes care of the ends; the replacement matters inside the text, where a no-break
    // space would otherwise differ from an ordinary one.
    replaced.replace(QChar(0x00A0), QChar(0x0020));
    return replaced.trimmed();
}

// The suffix scan stops where the prefix ended on either side, so a repeated character is not
// counted twice. For "aab" and "ab" the prefix is 1 and the suffix 1, giving source [1, 2) and
// target [1, 1): one "a" was deleted. Separate edits come out as one range reaching from the first
// to the last.
DiffRange diffRange(const CharacterList& source, const CharacterList& target)
{
    const qsizetype shorter = std::min(source.size(), target.size());
    qsizetype prefix = 0;
    while (prefix < shorter && source.equal(prefix, target, prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < source.size() - prefix && suffix < target.size() - prefix
           && source.equal(source.size() - 1 - suffix, target, target.size() - 1 - suffix))
        ++suffix;
    return {prefix, source.size() - suffix, prefix, target.size() - suffix};
}

// A pure deletion gives an empty string here, which isBlockedPinyinDifference then lets through.
QString targetDifference(const QString& original, const QString& edited)
{
    const CharacterList source(original);
    const CharacterList target(edited);
    const DiffRange range = diffRange(source, target);
    return target.text(range.targetStart, range.targetEnd).trimmed();
}

bool isValidHotwordToken(const QString& token, qsizetype maxLength)
{
    const QString t = token.trimmed();
    if (t.isEmpty())
        return false;
    const qsizetype length = characterCount(t);
    if (length > maxLength)
        return false;
    if (t.contains(QLatin1Char('\n')) || containsWhitespace(t) || containsSentencePunctuation(t))
        return false;
    // One Han character is enough to bring the limit down to 4, so a mixed token of five
    // characters fails even when maxLength is 8.
    if (containsHanScalar(t) && length > 4)
        return false;
    if (isAllASCIIAlpha(t)) {
        // The lookup is done in lower case so that capitalised spellings get the same answer.
        // Single letters skip it.
        const QString lower = t.toLower();
        if (lower.size() >= 2 && hotwordEnglishStopwords().contains(lower))
            return false;
    }
    return true;
}

std::optional<TextPair> expandSingleHanEdit(const CharacterList& source,
                                            const CharacterList& target, qsizetype sourceStart,
                                            qsizetype sourceEnd, qsizetype targetStart,
                                            qsizetype targetEnd)
{
    const qsizetype a = sourceStart, b = sourceEnd, c = targetStart, d = targetEnd;
    // The bounds are tested before at() is reached, and the short circuit is what keeps the index
    // valid.
    if (b - a != 1 || d - c != 1 || a < 0 || a >= source.size() || c < 0 || c >= target.size()
        || !isHan(source.at(a)) || !isHan(target.at(c)))
        return std::nullopt;
    // Being Han is the whole test here, not being equal. With ranges from diffRange the neighbours
    // lie in the common prefix or suffix and match anyway; other ranges could bring differing
    // neighbours into the pair.
    qsizetype left = 0;
    while (a - (left + 1) >= 0 && c - (left + 1) >= 0 && isHan(source.at(a - (left + 1)))
           && isHan(target.at(c - (left + 1))))
        ++left;
    qsizetype right = 0;
    while (b + right < source.size() && d + right < target.size() && isHan(source.at(b + right))
           && isHan(target.at(d + right)))
        ++right;
    const TextPair single {source.at(a), target.at(c)};
    if (left + right == 0)
        return single;
    // One neighbour from each side is preferred; at the edge of a Han run up to two come from the
    // side that has them. For 今天北金 edited to 今天北京 the change is at 3, left is 3 and right is 0, so
    // l becomes 2 and the pair is 天北金 and 天北京.
    qsizetype l = 0, r = 0;
    if (left >= 1 && right >= 1) {
        l = 1;
        r = 1;
    } else if (right == 0) {
        l = std::min<qsizetype>(left, 2);
    } else {
        r = std::min<qsizetype>(right, 2);
    }
    const QString from = source.text(a - l, b + r);
    const QString to = target.text(c - l, d + r);
    const qsizetype length = characterCount(from);
    if (length == characterCount(to) && length > 1 && length <= 5)
        return TextPair {from, to};
    return single;
}

QList<LocalHotwordPair> extractPairs(const QString& original, const QString& edited,
                                     qsizetype maxTokenLength)
{
    const QString o = normalized(original);
    const QString e = normalized(edited);
    if (o.isEmpty() || e.isEmpty() || sameText(o, e))
        return {};
    const CharacterList source(o);
    const CharacterList target(e);
    const DiffRange range = diffRange(source, target);
    // An insertion or a deletion leaves one of these empty. It is not widened either, so
    // isValidHotwordToken rejects the pair below.
    QString pattern = source.text(range.sourceStart, range.sourceEnd).trimmed();
    QString replacement = target.text(range.targetStart, range.targetEnd).trimmed();
    if (const auto widened = expandSingleHanEdit(source, target, range.sourceStart, range.sourceEnd,
                                                 range.targetStart, range.targetEnd)) {
        pattern = widened->first;
        replacement = widened->second;
    }
    // The caller can lower the limit but not raise it above 8: 12 becomes 8, and 3 stays 3. The
    // checks below see the widened pair, so the added neighbours count towards the length.
    const qsizetype maxLength = std::min<qsizetype>(maxTokenLength, 8);
    if (!isValidHotwordToken(pattern, maxLength) || !isValidHotwordToken(replacement, maxLength)
        || sameText(pattern, replacement) || !LocalHotwordPair::isAllowedAutoHotwordText(pattern)
        || !LocalHotwordPair::isAllowedAutoHotwordText(replacement))
        return {};
    return {LocalHotwordPair {pattern, replacement}};
}

// reachable[i] means that the first i characters split completely into syllables. Each reachable
// position is extended by every syllable that fits, so competing splits are followed side by side
// instead of committing to the longest match. With "xi", "an" and "xian" in the table, "xian"
// marks 2 and 4 from the start and 4 again from 2.
bool isFullySegmentablePinyin(const QString& text)
{
    const CharacterList characters(text);
    const qsizetype n = characters.size();
    if (n == 0)
        return false;
    std::vector<bool> reachable(size_t(n + 1), false);
    reachable[0] = true;
    const QSet<QString>& syllables = hotwordPinyinSyllables();
    for (qsizetype i = 0; i < n; ++i) {
        if (!reachable[size_t(i)])
            continue;
        // Six letters covers the longest pinyin syllables, such as "zhuang".
        for (qsizetype length = 1; length <= 6 && i + length <= n; ++length) {
            if (syllables.contains(characters.text(i, i + length)))
                reachable[size_t(i + length)] = true;
        }
    }
    return reachable[size_t(n)];
}

bool isContinuousPinyin(const QString& text)
{
    const CharacterList characters(text);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (characters.at(i) != QLatin1String("'") && !isLowerAsciiLetter(characters.at(i)))
            return false;
    }
    // Empty parts are kept so that a leading, trailing or doubled apostrophe yields an empty piece
    // and fails. "xi'an" gives "xi" and "an", which are then segmented separately; empty text
    // gives a single empty piece and fails too.
    const QStringList pieces = text.split(QLatin1Char('\''), Qt::KeepEmptyParts);
    return std::all_of(pieces.begin(), pieces.end(), [](const QString& piece) {
        return !piece.isEmpty() && isFullySegmentablePinyin(piece);
    });
}

bool isLikelyPinyinInput(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    const CharacterList characters(t);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const QString& character = characters.at(i);
        if (character != QLatin1String(" ") && character != QLatin1String("'")
            && !isLowerAsciiLetter(character))
            return false;
    }
    // Once the letters have passed, an inner space settles it without consulting the syllable
    // table; unspaced text must segment completely.
    if (containsWhitespace(t))
        return true;
    return isContinuousPinyin(t);
}

bool isBlockedPinyinDifference(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // No letter check comes before this, unlike in isLikelyPinyinInput, so a change with inner
    // white space is blocked whatever its script.
    if (containsWhitespace(t))
        return true;
    return isContinuousPinyin(t);
}

QString leadingHanRun(const QString& text)
{
    const CharacterList characters(text);
    qsizetype end = 0;
    while (end < characters.size() && isHan(characters.at(end)))
        ++end;
    return characters.text(0, end);
}

// Handles a change that starts with several Han characters and may end in something else, such as
// altered punctuation. For 他去背景! edited to 他去北京。 the middles are 背景! and 北京。, the runs 背景 and 北京,
// and two shared characters are put in front, giving 他去背景 and 他去北京.
std::optional<TextPair>
expandNoisyHanReplacementForSample(const CharacterList& source, const CharacterList& target,
                                   qsizetype sourceStart, qsizetype targetStart,
                                   const QString& sourceMiddle, const QString& targetMiddle)
{
    const qsizetype a = sourceStart, c = targetStart;
    const QString sourceRun = leadingHanRun(sourceMiddle);
    const QString targetRun = leadingHanRun(targetMiddle);
    const qsizetype runLength = characterCount(sourceRun);
    // Runs of unequal length cannot be matched character by character, and a single character is
    // left to the caller's own branch.
    if (runLength <= 1 || runLength != characterCount(targetRun) || sameText(sourceRun, targetRun)
        || a < 0 || a >= source.size() || c < 0 || c >= target.size())
        return std::nullopt;
    qsizetype shared = 0;
    while (a - (shared + 1) >= 0 && c - (shared + 1) >= 0
           && sameHan(source, a - (shared + 1), target, c - (shared + 1)))
        ++shared;
    // Tops the run up to five characters: a run of 2 takes up to 3 shared ones, a run of 5 takes
    // none. Longer runs also take none and then fail the length test below.
    const qsizetype k = std::min(std::max<qsizetype>(0, 5 - runLength), shared);
    const QString from = source.text(a - k, a) + sourceRun;
    const QString to = target.text(c - k, c) + targetRun;
    const qsizetype length = characterCount(from);
    if (length == characterCount(to) && length > 1 && length <= 5
        && !containsSentencePunctuation(from) && !containsSentencePunctuation(to))
        return TextPair {from, to};
    return std::nullopt;
}

QString sentenceAroundChange(const QString& text, qsizetype start, qsizetype end)
{
    const CharacterList characters(text);
    const qsizetype n = characters.size();
    if (n == 0)
        return {};
    qsizetype lower = std::clamp<qsizetype>(start, 0, n);
    // Looks at the character before lower, so the mark that ends the previous sentence stays out.
    while (lower > 0 && !isSentenceBoundary(characters.at(lower - 1)))
        --lower;
    qsizetype upper = n;
    // The search starts at the end of the change, so a boundary inside the changed range does not
    // cut it short. In 好。去北京。走 with the change at [3, 5), lower stops at 2 and upper becomes 6,
    // giving 去北京。 Without a later boundary the sentence runs to the end of the text.
    for (qsizetype k = std::max(lower, std::min(end, n)); k < n; ++k) {
        if (isSentenceBoundary(characters.at(k))) {
            upper = k + 1;
            break;
        }
    }
    return characters.text(lower, upper).trimmed();
}

std::optional<SentenceSample> buildSentenceSample(const QString& original, const QString& edited)
{
    const QString o = normalized(original);
    const QString e = normalized(edited);
    if (o.isEmpty() || e.isEmpty() || sameText(o, e))
        return std::nullopt;
    const CharacterList source(o);
    const CharacterList target(e);
    // The names bind by position to sourceStart, sourceEnd, targetStart and targetEnd, so
    // reordering the fields of DiffRange would silently swap the ranges.
    const auto [N, M, O, S] = diffRange(source, target);
    const QString fromMiddle = source.text(N, M).trimmed();
    const QString toMiddle = target.text(O, S).trimmed();
    // Text is needed on both sides, so pure insertions and deletions produce no sample.
    if (fromMiddle.isEmpty() || toMiddle.isEmpty() || sameText(fromMiddle, toMiddle))
        return std::nullopt;

    TextPair pair {fromMiddle, toMiddle};
    // A single Han edit has runs of length 1 and is refused by this call, which is how it gets to
    // the branch below. An edit that fits neither keeps its trimmed middles as the pair.
    if (const auto noisy
        = expandNoisyHanReplacementForSample(source, target, N, O, fromMiddle, toMiddle)) {
        pair = *noisy;
    } else if (M - N == 1 && S - O == 1 && isHan(source.at(N)) && isHan(target.at(O))) {
        qsizetype left = 0;
        while (N - (left + 1) >= 0 && O - (left + 1) >= 0 && isHan(source.at(N - (left + 1)))
               && isHan(target.at(O - (left + 1))))
            ++left;
        qsizetype right = 0;
        while (M + right < source.size() && S + right < target.size()
               && sameHan(source, M + right, target, S + right))
            ++right;
        pair = {source.at(N), target.at(O)};
        if (left + right > 0) {
            // Both sides may give two neighbours at once, so the pair reaches up to five
            // characters where expandSingleHanEdit stops at three. With left 3 and right 1 it
            // takes 2 and 1, four characters in all. If the test below fails, the single
            // characters stay.
            const qsizetype l = std::min<qsizetype>(left, 2);
            const qsizetype r = std::min<qsizetype>(right, 2);
            const QString from = source.text(N - l, M + r);
            const QString to = target.text(O - l, S + r);
            const qsizetype length = characterCount(from);
            if (length == characterCount(to) && length > 1 && length <= 5
                && !containsSentencePunctuation(from) && !containsSentencePunctuation(to))
                pair = {from, to};
        }
    }
    if (pair.first.isEmpty() || pair.second.isEmpty() || sameText(pair.first, pair.second))
        return std::nullopt;
    // The sentences are located by the diff ranges, not by the widened pair, each in its own text.
    const QString originalSentence = sentenceAroundChange(o, N, M);
    const QString editedSentence = sentenceAroundChange(e, O, S);
    if (originalSentence.isEmpty() || editedSentence.isEmpty())
        return std::nullopt;
    return SentenceSample {pair.first, pair.second, originalSentence, editedSentence};
}

// The first check that fails supplies the reason, so reordering the checks changes what is
// reported for texts that fail several.
UploadDecision uploadDecision(const QString& original, const QString& edited, qsizetype)
{
    using Reason = EditedSnapshotRejectionReason;
    const QString o = normalized(original);
    const QString e = normalized(edited);
    if (e.isEmpty())
        return Reason::Empty;
    if (o.isEmpty() || sameText(o, e))
        return Reason::NoChange;
    // Tested on the plain difference before a sample exists, so inserted pinyin is reported as
    // PinyinLike; buildSentenceSample would refuse an insertion and turn it into NoValidDiff.
    if (isBlockedPinyinDifference(targetDifference(o, e)))
        return Reason::PinyinLike;
    const auto sample = buildSentenceSample(o, e);
    if (!sample)
        return Reason::NoValidDiff;
    // Tested again because the sample's text can differ from the plain difference after widening
    // or after a noisy tail is dropped.
    if (isBlockedPinyinDifference(sample->to))
        return Reason::PinyinLike;
    // Looks at the whole edited text, so a Latin replacement passes when there is Han elsewhere in
    // it.
    if (!containsHanScalar(e))
        return Reason::NoHan;
    return *sample;
}

} // namespace LocalHotwordRules

} // namespace velliper

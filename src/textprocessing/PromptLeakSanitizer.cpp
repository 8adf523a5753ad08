/*
 * Cuts echoed dictionary material out of a service answer in two independent passes. One walks the
 * lines with a small state machine that drops term lists; the other looks for a recalled term
 * stuck to the end and uses the raw transcript as evidence that it does not belong there. Both
 * work on user-visible characters where a cut or a score could otherwise split one. When the
 * evidence is too weak, the trimmed text stays as it was.
 */
#include "textprocessing/PromptLeakSanitizer.h"

#include "foundation/Text.h"
#include "textprocessing/TextCompaction.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Matched against a whole trimmed line, so a sentence that merely mentions one of these phrases is
// not taken for a header.
const QStringList& headerLines()
{
    static const QStringList lines {
        u"用户常用词（置信度分值越高越优先）："_s,
        u"用户常用词(置信度分值越高越优先):"_s,
        u"用户常用词："_s,
        u"用户常用词:"_s,
        u"无用户常用词。"_s,
    };
    return lines;
}

// Needs a bullet, some term text, the score label and a whole number at the end: "- 北京 置信度分值 85"
// matches, "- 北京 85" does not.
const QRegularExpression& termLinePattern()
{
    static const QRegularExpression pattern(u"^[-•]\\s*.+置信度分值\\s*\\d+\\s*$"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

constexpr std::u16string_view kAppendSeparators = u"，,、：:；;";
constexpr std::u16string_view kEndMarks = u"。！？!?，,、：:；;";

bool isLineBreak(char16_t c)
{
    return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool endsWithOneOf(const QString& text, std::u16string_view marks)
{
    return !text.isEmpty() && marks.find(text.back().unicode()) != std::u16string_view::npos;
}

// Whether `text` ends with `suffix` as whole characters (the suffix starts on a character
// boundary).
bool endsWithCharacters(const QString& text, const QString& suffix)
{
    if (!text.endsWith(suffix))
        return false;
    const qsizetype start = text.size() - suffix.size();
    if (start == 0)
        return true;
    // A code-unit match may begin inside a character: the lone accent U+0301 is a suffix of "e"
    // plus U+0301, but the last whole character there is two units long, not one, so the sizes
    // differ and the match is refused.
    return graphemeSuffix(text, graphemeCount(suffix)).size() == suffix.size();
}

} // namespace

QString PromptLeakSanitizer::removeInternalPromptBlocks(const QString& text)
{
    QStringList kept;
    bool inBlock = false;
    // Lets one blank line go after a dropped line. For header, term, blank, blank, text, the first
    // blank is dropped and resets this flag; the second is kept and ends the block.
    bool previousDropped = false;
    qsizetype lineStart = 0;
    const auto handleLine = [&](const QString& line) {
        const QString t = line.trimmed();
        if (headerLines().contains(t)) {
            inBlock = true;
            previousDropped = true;
        } else if (!inBlock) {
            kept.append(line);
        } else if (termLinePattern().match(t).hasMatch()) {
            previousDropped = true;
        } else if (t.isEmpty() && previousDropped) {
            previousDropped = false;
        } else {
            kept.append(line);
            inBlock = false;
            previousDropped = false;
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i].unicode())) {
            handleLine(text.mid(lineStart, i - lineStart));
            lineStart = i + 1;
        }
    }
    // The text after the last break has no terminator of its own, so it is handled here.
    handleLine(text.mid(lineStart));
    return kept.join(u'\n').trimmed();
}

QString PromptLeakSanitizer::trimAppendSeparator(const QString& text)
{
    QString trimmed = text.trimmed();
    // One mark goes at most: "好，，" becomes "好，".
    if (endsWithOneOf(trimmed, kAppendSeparators)) {
        trimmed.chop(1);
        trimmed = trimmed.trimmed();
    }
    return trimmed;
}

double PromptLeakSanitizer::similarity(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    const QStringList left = graphemeClusters(a);
    const QStringList right = graphemeClusters(b);
    // Order counts, not just shared characters: "abcd" and "abxd" share "abd", giving 3 / 4 =
    // 0.75.
    const auto common = longestCommonSubsequenceLength(left, right);
    return double(common) / double(std::max(left.size(), right.size()));
}

QString PromptLeakSanitizer::removeTrailingRecalledTermAppend(const QString& output,
                                                              const QString& rawText,
                                                              const QStringList& recalledTerms)
{
    const QString out = output.trimmed();
    if (out.isEmpty())
        return out;
    const QString key = compactText(rawText.trimmed());

    struct Term
    {
        QString text;
        qsizetype characters;
    };
    std::vector<Term> terms;
    for (const QString& term : recalledTerms) {
        QString trimmed = term.trimmed();
        if (!trimmed.isEmpty())
            terms.push_back({trimmed, graphemeCount(trimmed)});
    }
    // Longest first, so that an ending "北京大学" is removed whole before the shorter term "大学" could
    // match and leave "北京" behind. Equal lengths keep the recall order.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const Term& a, const Term& b) { return a.characters > b.characters; });

    for (const Term& term : terms) {
        // A term the user did say may rightly end the answer.
        if (key.contains(compactText(term.text)))
            continue;
        if (!endsWithCharacters(out, term.text))
            continue;
        const QString head = out.first(out.size() - term.text.size());
        const QString stripped = trimAppendSeparator(head);
        // An answer that is nothing but the term is left alone instead of being emptied.
        if (stripped.isEmpty())
            continue;
        const QString compactStripped = compactText(stripped);
        // With raw text "明天开会" and term "北京", the output "明天开会，北京" leaves "明天开会" here, an exact
        // match that needs no similarity score.
        if (compactStripped == key)
            return stripped;
        // Looks at the head before its separator was stripped, since that separator is the sign
        // that the term was tacked on. Without such a mark, a reworded sentence that naturally
        // ends in the term is kept.
        if (endsWithOneOf(head.trimmed(), kEndMarks)
            && similarity(compactStripped, key) >= kSimilarityThreshold)
            return stripped;
    }
    return out;
}

} // namespace velliper

/*
 * Rates how strongly a text suggests a dictionary term that may have been misheard or misspelt. It
 * gathers Latin, phonetic and whole-word evidence, returns 0 when that is not enough, and
 * otherwise adds bonuses from the entry itself. Bonuses alone never recall an entry.
 */
#include "dictionary/recall/RecallScore.h"

#include "dictionary/DictionaryEntry.h"
#include "dictionary/recall/TermFeatures.h"
#include "dictionary/recall/TextContext.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace velliper::recall {

qint64 score(const DictionaryEntry& entry, const TermFeatures& features, TextContext& text)
{
    const QString& keyword = features.keyword;
    if (keyword.isEmpty())
        return 0;
    // The term itself is no evidence: the other tests look at the text without it.
    const bool literal = text.contains(keyword, features.keywordMask);
    std::optional<TextContext> restContext;
    // A space, not nothing, takes the term's place, so the letters on either side do not join into
    // a new match.
    if (literal)
        restContext.emplace(QString(text.text()).replace(keyword, u" "_s));
    TextContext& rest = literal ? *restContext : text;

    qint64 latinPoints = 0;
    if (!features.latin.isEmpty()
        && (rest.contains(features.latin, features.latinMask)
            || rest.spokenLatinMatch(features.spokenLatinWord)))
        latinPoints = kLatinPoints;

    qint64 phoneticPoints = 0;
    // A mixed term needs both halves: its Chinese sound counts once its Latin part was found as
    // well.
    if (features.hasChinese && (features.latin.isEmpty() || latinPoints > 0)
        && rest.phoneticMatch(features.candidates))
        phoneticPoints = kPhoneticPoints;

    qint64 tokenPoints = 0;
    for (qsizetype i = 0; i < features.tokenMasks.size(); ++i) {
        if (!features.tokenMasks[i].within(text.mask()))
            continue;
        const QString& token = features.tokens[i];
        if (text.mayContain(token) && text.tokens().contains(token))
            tokenPoints += kTokenPoints;
    }

    const qint64 base = latinPoints + phoneticPoints + tokenPoints;
    // Tokens were looked up in the full text, so with a literal hit they may be the term itself
    // and do not suffice alone.
    if (literal && latinPoints == 0 && phoneticPoints == 0)
        return 0;
    if (base < 1)
        return 0;
    // A hand-made entry matched by sound, with priority 200 and 5 uses, gets 1000 + 140 + 120 + 5
    // = 1265. Negative values count as 0.
    return base + (entry.isAutoHotword ? 0 : kHandMadePoints)
        + std::clamp<qint64>(entry.priority, 0, kMaxPriorityPoints)
        + std::clamp<qint64>(entry.usageCount, 0, kMaxUsagePoints);
}

} // namespace velliper::recall

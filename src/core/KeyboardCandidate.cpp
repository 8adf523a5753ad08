/*
 * Shortens candidate texts for display and hashes candidates by value.
 */
#include "core/KeyboardCandidate.h"

#include "foundation/Text.h"

using namespace Qt::StringLiterals;

namespace velliper {

QString KeyboardCandidate::compactDisplayText(const QString& text)
{
    constexpr qsizetype kLongestUnchanged = 18;
    constexpr qsizetype kHead = 10;
    constexpr qsizetype kTail = 5;
    // Counting and cutting go by cluster, so a character made of several code units is never
    // split.
    const QStringList clusters = graphemeClusters(text);
    if (clusters.size() <= kLongestUnchanged)
        return text;
    // The result has 10 + 3 + 5 = 18 clusters, the longest length left unchanged; a text of 19
    // loses its 11th to 14th.
    return clusters.mid(0, kHead).join(QString()) + u"..."_s
        + clusters.mid(clusters.size() - kTail).join(QString());
}

// May use only fields that operator== compares, or equal candidates could hash differently.
size_t qHash(const KeyboardCandidate& candidate, size_t seed) noexcept
{
    return qHashMulti(seed, candidate.id, candidate.text, candidate.displayText,
                      rawValueView(candidate.source), candidate.matchedTrigger,
                      candidate.consumedPinyin, candidate.priority, candidate.usageCount,
                      candidate.scoreBias, candidate.lexiconOrder, candidate.engineRank,
                      candidate.isCompleteMatch);
}

} // namespace velliper

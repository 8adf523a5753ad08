#pragma once

#include <QString>
#include <QStringList>

namespace velliper {

// Repairs a clean-up answer that echoes the request's dictionary terms: the term list itself
// ("用户常用词：" and one scored line per term) or one recalled term appended to the end although
// the user never said it. Pure; any thread; never fails.
class PromptLeakSanitizer
{
public:
    static constexpr double kSimilarityThreshold = 0.72;

    // Drops each echoed term list (a header line, the scored bullet lines under it and one blank
    // line after a dropped line); the first other line ends the list and stays. Lines are joined
    // with "\n" and the result trimmed.
    static QString removeInternalPromptBlocks(const QString& text);

    // Removes at most one recalled term that the raw text does not contain from the very end of the
    // output, when what remains is the raw text (ignoring blanks), or is close to it and ends in
    // punctuation before the term. The output comes back trimmed.
    static QString removeTrailingRecalledTermAppend(const QString& output, const QString& rawText,
                                                    const QStringList& recalledTerms);

    // The trimmed text without one trailing separator ("，" "," "、" "：" ":" "；" ";"), trimmed
    // again.
    static QString trimAppendSeparator(const QString& text);

    // 0 when either is empty, else the longest common subsequence of their characters over the
    // larger character count.
    static double similarity(const QString& a, const QString& b);
};

} // namespace velliper

/*
 * Converts positions by walking the text from its start, so the cost grows with the position. The
 * code point functions apply the same pair test in both directions: a high surrogate directly
 * followed by a low one is one code point, and a lone surrogate counts as one by itself. The
 * grapheme functions step a boundary finder instead.
 */
#include "foundation/TextOffsets.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace velliper {

qsizetype utf16OffsetFromCodePoints(QStringView text, qsizetype codePoints)
{
    qsizetype index = 0;
    for (qsizetype counted = 0; counted < codePoints && index < text.size(); ++counted) {
        const bool pair = text[index].isHighSurrogate() && index + 1 < text.size()
            && text[index + 1].isLowSurrogate();
        index += pair ? 2 : 1;
    }
    return index;
}

qsizetype codePointOffsetFromUtf16(QStringView text, qsizetype utf16)
{
    const qsizetype end = std::clamp<qsizetype>(utf16, 0, text.size());
    qsizetype codePoints = 0;
    for (qsizetype index = 0; index < end; ++codePoints) {
        // The test looks past `end`, up to the text's size: for a single pair and position 1, the
        // index jumps to 2 and the result is 1.
        const bool pair = text[index].isHighSurrogate() && index + 1 < text.size()
            && text[index + 1].isLowSurrogate();
        index += pair ? 2 : 1;
    }
    return codePoints;
}

qsizetype graphemeOffsetFromUtf16(const QString& text, qsizetype utf16, GraphemeRounding rounding)
{
    const qsizetype position = std::clamp<qsizetype>(utf16, 0, text.size());
    if (position == 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Characters that end at or before the position, and with rounding up the one the position
    // lies inside.
    qsizetype graphemes = 0;
    qsizetype previous = 0;
    qsizetype boundary;
    while ((boundary = finder.toNextBoundary()) != -1) {
        if (boundary > position) {
            // With boundaries 0, 2, 4 and position 3, one character is complete and previous is 2,
            // so Up gives 2 and Down gives 1. When previous equals the position, nothing is split
            // and both agree.
            if (rounding == GraphemeRounding::Up && previous < position)
                ++graphemes;
            break;
        }
        ++graphemes;
        previous = boundary;
    }
    return graphemes;
}

qsizetype utf16OffsetFromGraphemes(const QString& text, qsizetype graphemes)
{
    if (graphemes <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype counted = 0;
    qsizetype boundary = 0;
    while (counted < graphemes && (boundary = finder.toNextBoundary()) != -1)
        ++counted;
    // When the text runs out first, boundary holds -1, so the text's size is returned instead.
    return counted < graphemes ? text.size() : boundary;
}

} // namespace velliper

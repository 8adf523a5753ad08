/*
 * Turns text into the lines to be typed and, where line breaks must not be sent, folds those lines
 * into one.
 */
#include "dictation/TextInsertionText.h"

#include "foundation/Text.h"

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separators.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

std::optional<QStringList> insertionLines(const QString& text)
{
    const QString normalized = expandLineBreakEscapes(text);
    qsizetype begin = 0;
    qsizetype end = normalized.size();
    while (begin < end && isLineBreak(normalized[begin]))
        ++begin;
    while (end > begin && isLineBreak(normalized[end - 1]))
        --end;
    // Empty text and text made only of breaks end here; spaces alone pass and come back as a line.
    if (begin == end)
        return std::nullopt;
    // Only line feeds split: another break still inside, such as U+2028, stays within its line.
    return normalized.mid(begin, end - begin).split(u'\n', Qt::KeepEmptyParts);
}

QString oneLine(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines) {
        // The lines " a ", "" and "b" give "a b"; blank lines alone give an empty string.
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    return kept.join(u' ');
}

} // namespace velliper

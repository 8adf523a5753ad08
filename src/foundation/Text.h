#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velliper {

// Trimmed of white space and line ends at both ends; nothing when the result is empty.
std::optional<QString> trimmedNonEmpty(const QString& text);

// The text with every two-character sequence backslash and "n" (how recognised and processed
// texts carry a line break) turned into a line feed: the text as it is typed.
QString expandLineBreakEscapes(const QString& text);

// User-perceived characters (extended grapheme clusters).
QStringList graphemeClusters(const QString& text);
qsizetype graphemeCount(const QString& text);
QString graphemePrefix(const QString& text, qsizetype count);
QString graphemeSuffix(const QString& text, qsizetype count);

// Orders by Unicode code point (UTF-16 order differs for characters beyond U+FFFF): -1, 0 or 1.
int compareCodePoints(QStringView a, QStringView b);

// printf-style "%.<precision>f" that ignores the process locale ("%.1f", "%.3f" in diagnostics).
QString formatFixed(double value, int precision);
inline QString formatFixed1(double value)
{
    return formatFixed(value, 1);
}
inline QString formatFixed3(double value)
{
    return formatFixed(value, 3);
}

} // namespace velliper

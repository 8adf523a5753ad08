#pragma once

#include <QString>
#include <QStringView>

namespace velliper {

// Conversions of positions in one text between the units that toolkits and rules count in:
// UTF-16 code units (QString indexes), Unicode code points, and user-perceived characters
// (extended grapheme clusters). Positions outside the text are clamped to it.

// The UTF-16 position of the code point position `codePoints`.
qsizetype utf16OffsetFromCodePoints(QStringView text, qsizetype codePoints);
// The code point position of a UTF-16 position; one inside a surrogate pair counts the pair.
qsizetype codePointOffsetFromUtf16(QStringView text, qsizetype utf16);

enum class GraphemeRounding {
    Down, // a position inside a character belongs to that character
    Up, // a position inside a character counts the whole character as before it
};
// The character position of a UTF-16 position.
qsizetype graphemeOffsetFromUtf16(const QString& text, qsizetype utf16,
                                  GraphemeRounding rounding = GraphemeRounding::Down);
// The UTF-16 position of a character position.
qsizetype utf16OffsetFromGraphemes(const QString& text, qsizetype graphemes);

} // namespace velliper

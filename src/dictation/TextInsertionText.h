#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velliper {

// The text rules of an insertion: the two characters backslash and "n" become a line feed, line
// breaks (not spaces) are trimmed from both ends, and the result is split at every line feed,
// keeping empty lines. Nothing when no text is left to type. Pure.
std::optional<QStringList> insertionLines(const QString& text);

// The lines as one line, for a window where a line break would submit: the lines that hold more
// than spaces, trimmed, joined with one space. Pure.
QString oneLine(const QStringList& lines);

} // namespace velliper

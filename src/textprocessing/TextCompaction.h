#pragma once

#include <QString>
#include <QStringList>

namespace velliper {

// Text helpers of the output guards. Pure; any thread.

// The text without every user-perceived character that is white space or a line break; nothing
// else changes (punctuation and case stay).
QString compactText(const QString& text);

// Length of the longest common subsequence of two character lists (equal when equal as strings).
qsizetype longestCommonSubsequenceLength(const QStringList& a, const QStringList& b);

} // namespace velliper

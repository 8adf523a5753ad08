/*
 * Helpers that cut, count, compare and format text without keeping state between calls. The
 * grapheme functions share one list of boundary offsets, rebuilt by a scan of the whole text on
 * every call. A text of n clusters gives n + 1 offsets, so the list is never empty and size() - 1
 * is the cluster count, 0 for empty text.
 */
#include "foundation/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

std::optional<QString> trimmedNonEmpty(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString expandLineBreakEscapes(const QString& text)
{
    QString expanded = text;
    expanded.replace(u"\\n"_s, u"\n"_s);
    return expanded;
}

namespace {

// Offsets of every grapheme boundary, both ends included.
QList<qsizetype> graphemeBoundaries(const QString& text)
{
    QList<qsizetype> boundaries {0};
    if (text.isEmpty())
        return boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1)
        boundaries.append(finder.position());
    // The callers take the last offset as the end of the text, so it is added if the finder did
    // not report it.
    if (boundaries.last() != text.size())
        boundaries.append(text.size());
    return boundaries;
}

} // namespace

QStringList graphemeClusters(const QString& text)
{
    const auto boundaries = graphemeBoundaries(text);
    QStringList clusters;
    clusters.reserve(boundaries.size() - 1);
    for (qsizetype i = 1; i < boundaries.size(); ++i)
        clusters.append(text.mid(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
    return clusters;
}

qsizetype graphemeCount(const QString& text)
{
    return graphemeBoundaries(text).size() - 1;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    const auto boundaries = graphemeBoundaries(text);
    if (count <= 0)
        return {};
    if (count >= boundaries.size() - 1)
        return text;
    return text.left(boundaries[count]);
}

QString graphemeSuffix(const QString& text, qsizetype count)
{
    const auto boundaries = graphemeBoundaries(text);
    const qsizetype total = boundaries.size() - 1;
    if (count <= 0)
        return {};
    if (count >= total)
        return text;
    // With boundaries 0, 1, 3, 4 and a count of 1, total is 3 and the cut falls at boundaries[2] =
    // 3, which keeps the last cluster whole.
    return text.mid(boundaries[total - count]);
}

int compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates stand for code points above every other UTF-16 unit: move them past U+FFFF.
        if (x >= 0xD800 && y >= 0xD800) {
            // Units from U+E000 up drop to 0xD800-0xF7FF and surrogates rise to 0xF800-0xFFFF.
            // U+FF01 becomes 0xF701 and the lead 0xD83D becomes 0xF83D, so the surrogate pair
            // sorts later. If either unit is below 0xD800, the plain comparison is already right.
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QString formatFixed(double value, int precision)
{
    // The largest double has 309 digits before the point; with a sign and the point, 89 places are
    // left for the precision.
    char buffer[400];
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        return u"nan"_s;
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace velliper

#include "foundation/Text.h"

#include <QTextBoundaryFinder>

#include <charconv>
#include <cmath>

namespace velliper {

std::optional<QString> trimmedNonEmpty(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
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
    return text.mid(boundaries[total - count]);
}

QString formatFixed(double value, int precision)
{
    char buffer[400];
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        return QStringLiteral("nan");
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace velliper

/*
 * Decides which texts may form a learned pair and converts pairs to and from JSON. isAdmissible()
 * applies the text rule to both sides, and admissibleOnly() applies that to a list. Reading JSON
 * does not run this filter, so a caller that needs admissible pairs must run it afterwards.
 */
#include "textprocessing/LocalHotwordPair.h"

#include "foundation/Json.h"
#include "foundation/Text.h"

using namespace Qt::StringLiterals;

namespace velliper {

bool LocalHotwordPair::isAllowedAutoHotwordText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Counted in graphemes, since one visible character can take several UTF-16 units.
    if (graphemeCount(trimmed) > 1)
        return true;
    // One character is judged by its first scalar (a letter with combining marks included).
    const char32_t first = trimmed.toUcs4().constFirst();
    // A lone "7" passes and "b" does not; "e" followed by U+0301 is refused because of its "e",
    // while the single code point U+00E9 passes.
    const bool asciiLetter = (first >= U'A' && first <= U'Z') || (first >= U'a' && first <= U'z');
    const bool ideograph = first >= 0x4E00 && first <= 0x9FFF;
    return !asciiLetter && !ideograph;
}

bool LocalHotwordPair::isAdmissible() const
{
    return isAllowedAutoHotwordText(pattern) && isAllowedAutoHotwordText(replacement);
}

QList<LocalHotwordPair> LocalHotwordPair::admissibleOnly(QList<LocalHotwordPair> pairs)
{
    pairs.removeIf([](const LocalHotwordPair& pair) { return !pair.isAdmissible(); });
    return pairs;
}

QJsonObject LocalHotwordPair::toJson() const
{
    // QJsonObject orders keys by name, which is the required order ("pattern", "replacement").
    return QJsonObject {{u"pattern"_s, pattern}, {u"replacement"_s, replacement}};
}

LocalHotwordPair LocalHotwordPair::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"pattern"_s),
            json::requireString(object, u"replacement"_s)};
}

QJsonArray LocalHotwordPair::toJsonArray(const QList<LocalHotwordPair>& pairs)
{
    QJsonArray array;
    for (const auto& pair : pairs)
        array.append(pair.toJson());
    return array;
}

QList<LocalHotwordPair> LocalHotwordPair::listFromJson(const QJsonArray& array)
{
    QList<LocalHotwordPair> pairs;
    pairs.reserve(array.size());
    // An element that fails to decode throws out of the loop, so no partial list is returned.
    for (qsizetype i = 0; i < array.size(); ++i)
        pairs.append(fromJson(json::objectAt(array, i)));
    return pairs;
}

} // namespace velliper

#pragma once

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velliper {

// A learned recognition-error pair: what recognition produced (pattern) and what the user put in
// its place (replacement). JSON: {"pattern": ..., "replacement": ...}, both required strings.
struct LocalHotwordPair
{
    QString pattern;
    QString replacement;

    bool operator==(const LocalHotwordPair&) const = default;

    // Whether a text may be one side of an automatically learned pair: not blank, and not a
    // single ASCII letter or a single ideograph of U+4E00-U+9FFF.
    static bool isAllowedAutoHotwordText(const QString& text);
    // Both sides are allowed texts.
    bool isAdmissible() const;
    // The admissible pairs of `pairs`, in order.
    static QList<LocalHotwordPair> admissibleOnly(QList<LocalHotwordPair> pairs);

    QJsonObject toJson() const;
    // Throws JsonDecodingError for a missing key or a value that is not a string.
    static LocalHotwordPair fromJson(const QJsonObject& object);

    static QJsonArray toJsonArray(const QList<LocalHotwordPair>& pairs);
    // Throws JsonDecodingError when any element is not a pair.
    static QList<LocalHotwordPair> listFromJson(const QJsonArray& array);
};

inline size_t qHash(const LocalHotwordPair& pair, size_t seed = 0)
{
    return qHashMulti(seed, pair.pattern, pair.replacement);
}

} // namespace velliper

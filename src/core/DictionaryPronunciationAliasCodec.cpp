#include "core/DictionaryPronunciationAliasCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <array>

namespace velliper {

namespace {

constexpr std::array<QLatin1StringView, 23> kInitials {
    QLatin1StringView("zh"), QLatin1StringView("ch"), QLatin1StringView("sh"),
    QLatin1StringView("b"),  QLatin1StringView("p"),  QLatin1StringView("m"),
    QLatin1StringView("f"),  QLatin1StringView("d"),  QLatin1StringView("t"),
    QLatin1StringView("n"),  QLatin1StringView("l"),  QLatin1StringView("g"),
    QLatin1StringView("k"),  QLatin1StringView("h"),  QLatin1StringView("j"),
    QLatin1StringView("q"),  QLatin1StringView("x"),  QLatin1StringView("z"),
    QLatin1StringView("c"),  QLatin1StringView("s"),  QLatin1StringView("r"),
    QLatin1StringView("y"),  QLatin1StringView("w"),
};

const QSet<QString>& finals()
{
    static const QSet<QString> set {
        QStringLiteral("a"),    QStringLiteral("o"),    QStringLiteral("e"),
        QStringLiteral("ai"),   QStringLiteral("ei"),   QStringLiteral("ao"),
        QStringLiteral("ou"),   QStringLiteral("an"),   QStringLiteral("en"),
        QStringLiteral("ang"),  QStringLiteral("eng"),  QStringLiteral("er"),
        QStringLiteral("i"),    QStringLiteral("ia"),   QStringLiteral("ie"),
        QStringLiteral("iao"),  QStringLiteral("iu"),   QStringLiteral("ian"),
        QStringLiteral("in"),   QStringLiteral("iang"), QStringLiteral("ing"),
        QStringLiteral("iong"), QStringLiteral("u"),    QStringLiteral("ua"),
        QStringLiteral("uo"),   QStringLiteral("uai"),  QStringLiteral("ui"),
        QStringLiteral("uan"),  QStringLiteral("un"),   QStringLiteral("uang"),
        QStringLiteral("ong"),  QStringLiteral("v"),    QStringLiteral("ve"),
        QStringLiteral("van"),  QStringLiteral("vn"),   QStringLiteral("ue"),
    };
    return set;
}

bool isFinal(QStringView text)
{
    return finals().contains(text.toString());
}

} // namespace

bool DictionaryPronunciationAliasCodec::isValidPinyinSyllable(QStringView syllable)
{
    if (syllable.isEmpty() || syllable.size() > 6)
        return false;
    for (const QChar c : syllable) {
        if (c < u'a' || c > u'z')
            return false;
    }
    for (const auto initial : kInitials) {
        if (syllable.startsWith(initial) && isFinal(syllable.mid(initial.size())))
            return true;
    }
    return isFinal(syllable);
}

PronunciationAliasList
DictionaryPronunciationAliasCodec::normalize(const PronunciationAliasList& aliases)
{
    PronunciationAliasList taken;
    QSet<QString> seen;
    for (const auto& alias : aliases) {
        if (alias.isEmpty())
            continue;
        PronunciationAlias cleaned;
        cleaned.reserve(alias.size());
        bool valid = true;
        for (const auto& syllable : alias) {
            QString clean = syllable.trimmed().toLower();
            if (!isValidPinyinSyllable(clean)) {
                valid = false;
                break;
            }
            cleaned << clean;
        }
        if (!valid)
            continue;
        const QString key = cleaned.join(u' ');
        if (seen.contains(key))
            continue;
        seen.insert(key);
        taken << cleaned;
        if (taken.size() == kMaxAliases)
            break;
    }
    return taken;
}

QString DictionaryPronunciationAliasCodec::encode(const PronunciationAliasList& aliases)
{
    const auto normalized = normalize(aliases);
    if (normalized.isEmpty())
        return {};
    QJsonArray array;
    for (const auto& alias : normalized)
        array.append(QJsonArray::fromStringList(alias));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

PronunciationAliasList DictionaryPronunciationAliasCodec::decode(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    PronunciationAliasList decoded;
    for (const auto& element : document.array()) {
        if (!element.isArray())
            return {};
        PronunciationAlias alias;
        for (const auto& syllable : element.toArray()) {
            if (!syllable.isString())
                return {};
            alias << syllable.toString();
        }
        decoded << alias;
    }
    return normalize(decoded);
}

} // namespace velliper

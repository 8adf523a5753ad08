/*
 * Converts pronunciation aliases between lists and their stored JSON text. Both directions pass
 * through normalize(), so what is written and what is read obey the same limits, and cleaning an
 * already clean list changes nothing. Syllables are checked against fixed tables of initials and
 * finals. Unusable text decodes to an empty list rather than raising an error.
 */
#include "core/DictionaryPronunciationAliasCodec.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <array>

using namespace Qt::StringLiterals;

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
        u"a"_s,   u"o"_s,    u"e"_s,    u"ai"_s,   u"ei"_s, u"ao"_s, u"ou"_s,  u"an"_s,  u"en"_s,
        u"ang"_s, u"eng"_s,  u"er"_s,   u"i"_s,    u"ia"_s, u"ie"_s, u"iao"_s, u"iu"_s,  u"ian"_s,
        u"in"_s,  u"iang"_s, u"ing"_s,  u"iong"_s, u"u"_s,  u"ua"_s, u"uo"_s,  u"uai"_s, u"ui"_s,
        u"uan"_s, u"un"_s,   u"uang"_s, u"ong"_s,  u"v"_s,  u"ve"_s, u"van"_s, u"vn"_s,  u"ue"_s,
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
    // The longest initial has two letters and the longest final four, as in "zhuang" (zh + uang),
    // so nothing over six can match.
    if (syllable.isEmpty() || syllable.size() > 6)
        return false;
    for (const QChar c : syllable) {
        if (c < u'a' || c > u'z')
            return false;
    }
    // A matching initial whose remainder is no final does not end the search. Any listed initial
    // may pair with any listed final: the parts are checked, not whether the combination is a real
    // syllable. "er" starts with no initial and passes below as a bare final.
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
                // One bad syllable discards the whole alias, since the remaining syllables would
                // spell a different pronunciation.
                break;
            }
            cleaned << clean;
        }
        if (!valid)
            continue;
        // A valid syllable holds only a to z, so the space keeps keys unambiguous: "xi an" (two
        // syllables) and "xian" (one) stay distinct.
        const QString key = cleaned.join(u' ');
        if (seen.contains(key))
            continue;
        seen.insert(key);
        taken << cleaned;
        // Only accepted aliases count towards the limit; rejected ones and repeats use up no
        // place.
        if (taken.size() == kMaxAliases)
            break;
    }
    return taken;
}

QString DictionaryPronunciationAliasCodec::encode(const PronunciationAliasList& aliases)
{
    // Emptiness is tested after cleaning, so a list holding only invalid aliases is also stored as
    // the empty string, not "[]".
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
    QJsonArray array;
    try {
        array = json::parseArray(trimmed.toUtf8());
    } catch (const JsonDecodingError&) {
        return {};
    }
    PronunciationAliasList decoded;
    for (const auto& element : array) {
        // A wrong JSON shape voids the whole text, while a bad syllable costs only its own alias:
        // [["lv"],5] gives nothing, [["lv"],["x1"]] still gives "lv".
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

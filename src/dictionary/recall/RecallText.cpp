/*
 * Normalises texts and cuts them into the pieces that recall compares. Terms are folded before
 * letters, ideographs and words are taken from them, so the later steps see text without case or
 * nonspacing marks.
 */
#include "dictionary/recall/RecallText.h"

#include <QStringList>

#include <unicode/uchar.h>

namespace velliper::recall {

bool isIdeographic(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_IDEOGRAPHIC);
}

bool hasIdeograph(QStringView text)
{
    bool found = false;
    forEachCodePoint(text, [&](char32_t c, QStringView) { found = found || isIdeographic(c); });
    return found;
}

QString fold(const QString& text)
{
    // Decomposition turns "é" into "e" and a separate mark, which the loop can then drop; "Café "
    // folds to "cafe". Recomposing afterwards rejoins what was split but not removed.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    forEachCodePoint(decomposed, [&](char32_t c, QStringView units) {
        if (QChar::category(c) != QChar::Mark_NonSpacing)
            stripped += units;
    });
    return stripped.normalized(QString::NormalizationForm_C).toCaseFolded().trimmed();
}

QString latinCharactersOnly(const QString& text)
{
    QString latin;
    for (const QChar c : text) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            latin += c;
    }
    return latin;
}

QSet<QString> tokenSet(const QString& text)
{
    QString mapped;
    mapped.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, QStringView units) {
        const auto category = QChar::category(c);
        // Relies on the order of QChar::Category, where marks and numbers form one unbroken range
        // and letters another.
        const bool alphanumeric
            = (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other)
            || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        // Ideographs do not separate words, so "用gpt写" is one token, while "c++ 17" gives "c" and
        // "17".
        if (alphanumeric || (!QChar::isSpace(c) && isIdeographic(c)))
            mapped += units;
        else
            mapped += u' ';
    });
    QSet<QString> tokens;
    for (const auto& piece : mapped.split(u' ', Qt::SkipEmptyParts))
        tokens.insert(piece);
    return tokens;
}

} // namespace velliper::recall

/*
 * Sorts typed text into an e-mail or a phone credential. An "@" alone picks the e-mail branch,
 * with no falling back to the phone filter, and in both branches an anchored pattern makes the
 * final decision.
 */
#include "account/AccountCredential.h"

#include <QRegularExpression>

#include <unicode/uchar.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Qt's numeric categories miss the numerals that carry only a numeric value (Han "一", "万").
bool hasNumericType(char32_t codePoint)
{
    return u_getIntPropertyValue(UChar32(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

std::optional<AccountCredential> parseAccountCredential(const QString& text)
{
    static const QRegularExpression emailPattern(u"^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"_s,
                                                 QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression phonePattern(u"^\\+?[0-9]{6,20}$"_s);

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.contains(u'@')) {
        const QString lowered = trimmed.toLower();
        if (!emailPattern.match(lowered).hasMatch())
            return std::nullopt;
        return AccountCredential {AccountCredentialKind::Email, lowered};
    }
    QString kept;
    // Going by code points keeps a numeral outside the basic plane whole instead of testing two
    // surrogates. "(010) 555-0199" becomes "0105550199" and passes; "12+34567" keeps its inner
    // plus and is rejected by the pattern.
    for (const char32_t codePoint : trimmed.toUcs4()) {
        if (codePoint == U'+' || hasNumericType(codePoint))
            kept.append(QString::fromUcs4(&codePoint, 1));
    }
    if (!phonePattern.match(kept).hasMatch())
        return std::nullopt;
    return AccountCredential {AccountCredentialKind::Phone, kept};
}

} // namespace velliper

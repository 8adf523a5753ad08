#include "textprocessing/TextCompaction.h"

#include "foundation/Text.h"

#include <QHash>

#include <bit>
#include <cstdint>
#include <vector>

namespace velliper {

namespace {

bool isBlankCharacterStart(char32_t codePoint)
{
    // QChar::isSpace covers the separators (U+2028 and U+2029 included), TAB to CR and U+0085.
    return QChar::isSpace(codePoint);
}

} // namespace

QString compactText(const QString& text)
{
    bool plain = true;
    for (const QChar c : text) {
        // Marks, format characters and characters beyond U+FFFF may join a blank into one
        // character with another; only then do the character boundaries matter.
        const auto category = c.category();
        if (c.isSurrogate() || category == QChar::Mark_NonSpacing
            || category == QChar::Mark_Enclosing || category == QChar::Mark_SpacingCombining
            || category == QChar::Other_Format) {
            plain = false;
            break;
        }
    }
    QString out;
    out.reserve(text.size());
    if (plain) {
        // Every code unit is a character of its own.
        for (const QChar c : text) {
            if (!isBlankCharacterStart(c.unicode()))
                out.append(c);
        }
        return out;
    }
    for (const QString& character : graphemeClusters(text)) {
        if (!isBlankCharacterStart(character.toUcs4().value(0)))
            out.append(character);
    }
    return out;
}

qsizetype longestCommonSubsequenceLength(const QStringList& a, const QStringList& b)
{
    // Bit-parallel form (one bit per character of a), so long texts stay cheap.
    if (a.isEmpty() || b.isEmpty())
        return 0;
    const qsizetype words = (a.size() + 63) / 64;
    QHash<QString, qsizetype> indexOf;
    std::vector<std::vector<std::uint64_t>> masks;
    for (qsizetype i = 0; i < a.size(); ++i) {
        auto it = indexOf.find(a[i]);
        if (it == indexOf.end()) {
            it = indexOf.insert(a[i], qsizetype(masks.size()));
            masks.emplace_back(words, 0);
        }
        masks[*it][i / 64] |= std::uint64_t(1) << (i % 64);
    }
    std::vector<std::uint64_t> v(words, ~std::uint64_t(0));
    for (const QString& character : b) {
        const auto it = indexOf.constFind(character);
        if (it == indexOf.cend())
            continue;
        const auto& mask = masks[*it];
        std::uint64_t carry = 0;
        for (qsizetype w = 0; w < words; ++w) {
            const std::uint64_t u = v[w] & mask[w];
            const std::uint64_t sum = v[w] + u;
            const std::uint64_t withCarry = sum + carry;
            carry = (sum < v[w]) || (withCarry < sum) ? 1 : 0;
            v[w] = withCarry | (v[w] & ~mask[w]);
        }
    }
    qsizetype zeros = 0;
    for (qsizetype w = 0; w < words; ++w) {
        const qsizetype bits = (w == words - 1 && a.size() % 64) ? a.size() % 64 : 64;
        const std::uint64_t valid = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
        zeros += bits - std::popcount(v[w] & valid);
    }
    return zeros;
}

} // namespace velliper

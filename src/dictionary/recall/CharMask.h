#pragma once

#include <QStringView>
#include <QtGlobal>

#include <array>

namespace velliper::recall {

// A 256-bit summary of which UTF-16 units occur in a string: a string can only occur inside
// another if its summary is covered, which settles most comparisons without reading the texts.
struct CharMask
{
    std::array<quint64, 4> bits {};

    static unsigned slot(char16_t c) { return (unsigned(c) * 0x9E3779B1u) >> 24; }

    static CharMask of(QStringView text)
    {
        CharMask mask;
        for (const QChar c : text) {
            const unsigned i = slot(c.unicode());
            mask.bits[i >> 6] |= quint64(1) << (i & 63);
        }
        return mask;
    }

    bool within(const CharMask& other) const
    {
        return !((bits[0] & ~other.bits[0]) | (bits[1] & ~other.bits[1])
                 | (bits[2] & ~other.bits[2]) | (bits[3] & ~other.bits[3]));
    }
};

} // namespace velliper::recall

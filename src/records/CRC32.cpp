/*
 * Computes a table-driven CRC-32 with one lookup per input byte; the 256 entries are built at
 * compile time.
 */
#include "records/CRC32.h"

#include <array>

namespace velliper {

namespace {

constexpr std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> table {};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> kTable = makeTable();

} // namespace

quint32 CRC32::update(quint32 checksumSoFar, QByteArrayView bytes)
{
    // Undoes the final XOR of the previous call, so pieces chain; a start of 0 becomes 0xFFFFFFFF.
    quint32 c = checksumSoFar ^ 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = kTable[(c ^ quint8(byte)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

} // namespace velliper

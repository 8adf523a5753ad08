#pragma once

#include <QByteArrayView>

namespace velliper {

// The CRC-32 of ZIP archives (ISO-HDLC: reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF). Stateless and thread-safe; the table is a compile-time constant.
class CRC32
{
public:
    // The checksum of `bytes`; 0 for no bytes.
    static quint32 checksum(QByteArrayView bytes) { return update(0, bytes); }
    // Continues a checksum: update(checksum(a), b) == checksum(a followed by b).
    static quint32 update(quint32 checksumSoFar, QByteArrayView bytes);

    CRC32() = delete;
};

} // namespace velliper

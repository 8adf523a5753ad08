#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>

namespace velliper {

// One member of an archive: bytes in memory, or a readable device (an open file) whose content
// from its start to its end is streamed into the archive.
struct DiagnosticZipEntry
{
    QString path; // the name inside the archive, "audio/<file>" for a file in a folder
    QByteArray data;
    std::shared_ptr<QIODevice> source; // when set, the member's content; `data` is not used

    static DiagnosticZipEntry fromData(QString path, QByteArray data);
    static DiagnosticZipEntry fromDevice(QString path, std::shared_ptr<QIODevice> source);
};

// Writes ZIP archives whose members are stored uncompressed, with their CRC-32, no time stamps,
// no extra fields and no ZIP64 records. Members from devices are copied in fixed-size chunks, so
// memory use does not grow with their size. A name that is not ASCII is marked as UTF-8 (general
// purpose bit 11) so that readers show it as written; ASCII names keep the flags at 0.
class DiagnosticZipWriter
{
public:
    // Fewer members than this, each member and the whole archive below 4 GiB, names shorter
    // than 65,536 bytes: what the format without ZIP64 can describe.
    static constexpr qint64 kMaxEntries = 0xFFFF;

    // `name` as one component of a member name from the safe alphabet: ASCII letters, digits,
    // "-", "_" and ".", every other character "_"; a leading "." also "_" (no "." or "..",
    // nothing hidden); "_" for nothing. So no reader that takes a backslash or a colon for a
    // separator can unpack the member outside its folder.
    static QString safeComponent(QStringView name);
    // Whether `path` is a member name this writer accepts: components joined by "/", none of
    // them empty, "." or "..", and no backslash, colon or control character anywhere.
    static bool isSafeMemberName(QStringView path);

    // Writes `files` in order to `destination`, replacing it atomically (a private temporary
    // file in the same folder, mode 0600, then renamed). Throws velliper::Error: the file
    // system's (NSCocoaErrorDomain 4, 512, 513, 640; a member that cannot be read 256) or
    // domain "DiagnosticZipWriter" for input beyond the format's limits (1-4) and for a member
    // name that isSafeMemberName() refuses (5). When it throws, `destination` is as it was.
    static void write(const QList<DiagnosticZipEntry>& files, const QString& destination);

    DiagnosticZipWriter() = delete;
};

} // namespace velliper

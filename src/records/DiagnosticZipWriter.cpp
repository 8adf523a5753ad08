/*
 * Builds a ZIP archive of stored members and puts it in place in one step. write() checks names,
 * count and reported sizes first, then appends a header and the content of each member to a
 * PendingArchive, noting checksum, size and offset in a Member; the central directory and the end
 * record are made from those notes. In-memory members are summed before their header goes out,
 * while device members are streamed and their header is patched afterwards. commit() must come
 * last, because until it succeeds the PendingArchive deletes its temporary file when destroyed.
 */
#include "records/DiagnosticZipWriter.h"

#include "foundation/Error.h"
#include "foundation/UniqueFd.h"
#include "records/CRC32.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr qint64 kChunkSize = 1 << 20;
constexpr qint64 kMax32 = 0xFFFFFFFFll;
constexpr quint16 kUtf8NameFlag = 1 << 11;

[[noreturn]] void fileError(qint64 code)
{
    throw Error(QString::fromUtf16(kCocoaErrorDomain), code, u"无法写入文件"_s);
}

[[noreturn]] void limitError(qint64 code)
{
    throw Error(u"DiagnosticZipWriter"_s, code, u"诊断文件过大"_s);
}

[[noreturn]] void nameError()
{
    throw Error(u"DiagnosticZipWriter"_s, 5, u"诊断文件名称无效"_s);
}

bool isSafeCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'-' || c == u'_' || c == u'.';
}

void appendUInt16LE(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// Low byte first, so the signature 0x04034b50 is written as 50 4B 03 04.
void appendUInt32LE(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

// The archive being written: a private temporary file beside the destination, removed unless
// it was renamed into place.
class PendingArchive
{
public:
    explicit PendingArchive(const QString& destination)
        : m_destination(QFile::encodeName(destination))
        , m_temp(m_destination + ".tmp-XXXXXX")
    {
        // mkostemp fills in the XXXXXX inside m_temp itself, so m_temp afterwards holds the real
        // name that commit() renames and the destructor unlinks. If it fails, the constructor
        // throws with no file created, and the destructor does not run.
        m_fd.reset(::mkostemp(m_temp.data(), O_CLOEXEC));
        if (!m_fd)
            fileError(errno == ENOENT ? 4 : errno == ENOSPC ? 640 : 513);
        ::fchmod(m_fd.get(), 0600);
    }
    ~PendingArchive()
    {
        m_fd.reset();
        if (!m_committed)
            ::unlink(m_temp.constData());
    }
    PendingArchive(const PendingArchive&) = delete;
    PendingArchive& operator=(const PendingArchive&) = delete;

    qint64 offset() const { return m_offset; }

    // Writes all the bytes or throws. One write may accept only a part, so the loop goes on from
    // what is left: if 60 of 100 bytes were taken, the next call starts at byte 60 with 40 to go.
    void append(const char* bytes, qint64 size)
    {
        qint64 written = 0;
        while (written < size) {
            const ssize_t n = ::write(m_fd.get(), bytes + written, size_t(size - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fileError(errno == ENOSPC ? 640 : 512);
            written += n;
        }
        m_offset += size;
    }
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    // For bytes that were already appended. pwrite leaves the file position alone, so the next
    // append() still lands at the end and m_offset stays correct.
    void overwrite(qint64 at, const QByteArray& bytes)
    {
        if (::pwrite(m_fd.get(), bytes.constData(), size_t(bytes.size()), off_t(at))
            != bytes.size())
            fileError(512);
    }

    void commit()
    {
        // Both calls run before either result is tested, so the descriptor is closed even when
        // syncing fails. release() gives up ownership, which keeps the destructor from closing the
        // same number again. Syncing comes before the rename so that the destination does not name
        // data that has yet to reach the disk.
        const bool synced = ::fsync(m_fd.get()) == 0;
        const bool closed = ::close(m_fd.release()) == 0; // a failed close can mean lost data
        if (!synced || !closed)
            fileError(512);
        // rename replaces a link at the destination instead of following it.
        if (::rename(m_temp.constData(), m_destination.constData()) != 0)
            fileError(512);
        m_committed = true;
    }

private:
    QByteArray m_destination;
    QByteArray m_temp;
    UniqueFd m_fd;
    qint64 m_offset = 0;
    bool m_committed = false;
};

struct Member
{
    QByteArray name;
    quint16 flags = 0;
    quint32 crc = 0;
    quint32 size = 0;
    quint32 offset = 0;
};

// Thirty fixed bytes, then the name. The size is written twice, as compressed and as uncompressed,
// which are equal for stored data.
QByteArray localHeader(const Member& m)
{
    QByteArray h;
    appendUInt32LE(h, 0x04034b50);
    appendUInt16LE(h, 20); // version needed
    appendUInt16LE(h, m.flags);
    appendUInt16LE(h, 0); // stored
    appendUInt16LE(h, 0); // time
    appendUInt16LE(h, 0); // date
    appendUInt32LE(h, m.crc);
    appendUInt32LE(h, m.size);
    appendUInt32LE(h, m.size);
    appendUInt16LE(h, quint16(m.name.size()));
    appendUInt16LE(h, 0); // extra field
    h.append(m.name);
    return h;
}

// Forty-six fixed bytes, then the name; repeats the local header's values and adds the offset at
// which that header starts.
QByteArray centralHeader(const Member& m)
{
    QByteArray h;
    appendUInt32LE(h, 0x02014b50);
    appendUInt16LE(h, 20); // made by
    appendUInt16LE(h, 20); // needed
    appendUInt16LE(h, m.flags);
    appendUInt16LE(h, 0);
    appendUInt16LE(h, 0);
    appendUInt16LE(h, 0);
    appendUInt32LE(h, m.crc);
    appendUInt32LE(h, m.size);
    appendUInt32LE(h, m.size);
    appendUInt16LE(h, quint16(m.name.size()));
    appendUInt16LE(h, 0); // extra field
    appendUInt16LE(h, 0); // comment
    appendUInt16LE(h, 0); // disk
    appendUInt16LE(h, 0); // internal attributes
    appendUInt32LE(h, 0); // external attributes
    appendUInt32LE(h, m.offset);
    h.append(m.name);
    return h;
}

bool isAscii(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (quint8(c) >= 0x80)
            return false;
    }
    return true;
}

// Copies the device's content from its start into the archive; the checksum and length of what
// was copied.
std::pair<quint32, qint64> streamInto(PendingArchive& archive, QIODevice& source)
{
    if (!source.isSequential() && !source.seek(0))
        fileError(256);
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    quint32 crc = 0;
    qint64 total = 0;
    for (;;) {
        const qint64 n = source.read(buffer.data(), kChunkSize);
        if (n < 0)
            fileError(256);
        if (n == 0)
            break;
        total += n;
        // write() checked only the size the device reported beforehand; a file may have grown
        // since, so the limit is enforced again on the bytes really read.
        if (total > kMax32)
            limitError(1);
        crc = CRC32::update(crc, QByteArrayView(buffer.constData(), n));
        archive.append(buffer.constData(), n);
    }
    return {crc, total};
}

} // namespace

DiagnosticZipEntry DiagnosticZipEntry::fromData(QString path, QByteArray data)
{
    return {std::move(path), std::move(data), nullptr};
}

DiagnosticZipEntry DiagnosticZipEntry::fromDevice(QString path, std::shared_ptr<QIODevice> source)
{
    return {std::move(path), {}, std::move(source)};
}

// Works on UTF-16 units, so a character outside the basic plane becomes two underscores. For
// example, "../a" first becomes ".._a" and then "_._a".
QString DiagnosticZipWriter::safeComponent(QStringView name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe.append(isSafeCharacter(c.unicode()) ? c : QChar(u'_'));
    if (safe.isEmpty() || safe.startsWith(u'.'))
        safe.replace(0, safe.isEmpty() ? 0 : 1, u"_"_s);
    return safe;
}

bool DiagnosticZipWriter::isSafeMemberName(QStringView path)
{
    // Splitting keeps empty parts, so "", "/a", "a/" and "a//b" are refused for their empty
    // component.
    for (const QStringView component : path.split(u'/')) {
        if (component.isEmpty() || component == u"." || component == u"..")
            return false;
        for (const QChar c : component) {
            if (c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7F)
                return false;
        }
    }
    return true;
}

// The member limit is exclusive: 65,535 in the end record's count field announces ZIP64, so 65,534
// files are the most that pass.
void DiagnosticZipWriter::write(const QList<DiagnosticZipEntry>& files, const QString& destination)
{
    // What can be checked before anything is written.
    if (files.size() >= kMaxEntries)
        limitError(3);
    for (const DiagnosticZipEntry& entry : files) {
        if (!isSafeMemberName(entry.path))
            nameError();
        if (entry.path.toUtf8().size() > 0xFFFF)
            limitError(2);
        const qint64 size = entry.source ? entry.source->size() : entry.data.size();
        if (size > kMax32)
            limitError(1);
    }

    PendingArchive archive(destination);
    QList<Member> members;
    members.reserve(files.size());
    for (const DiagnosticZipEntry& entry : files) {
        Member m;
        m.name = entry.path.toUtf8();
        m.flags = isAscii(m.name) ? 0 : kUtf8NameFlag;
        if (archive.offset() > kMax32)
            limitError(4);
        m.offset = quint32(archive.offset());
        if (entry.source) {
            archive.append(localHeader(m)); // checksum and sizes follow once streamed
            const auto [crc, size] = streamInto(archive, *entry.source);
            m.crc = crc;
            m.size = quint32(size);
            QByteArray patch;
            appendUInt32LE(patch, m.crc);
            appendUInt32LE(patch, m.size);
            appendUInt32LE(patch, m.size);
            // The checksum field follows the signature (4 bytes) and five 16-bit fields (10
            // bytes), hence 14. The 12-byte patch covers the checksum and both sizes; for a member
            // at offset 100 it fills bytes 114 to 125.
            archive.overwrite(qint64(m.offset) + 14, patch);
        } else {
            m.crc = CRC32::checksum(entry.data);
            m.size = quint32(entry.data.size());
            archive.append(localHeader(m));
            archive.append(entry.data);
        }
        members.append(m);
    }

    QByteArray directory;
    for (const Member& m : members)
        directory.append(centralHeader(m));
    // With a single member "a" of 3 bytes, the directory starts at 31 + 3 = 34 and takes 47 bytes,
    // and the 22-byte end record brings the file to 103.
    const qint64 directoryOffset = archive.offset();
    if (directoryOffset > kMax32 || directoryOffset + directory.size() > kMax32)
        limitError(4);
    QByteArray end;
    appendUInt32LE(end, 0x06054b50);
    appendUInt16LE(end, 0);
    appendUInt16LE(end, 0);
    appendUInt16LE(end, quint16(members.size()));
    appendUInt16LE(end, quint16(members.size()));
    appendUInt32LE(end, quint32(directory.size()));
    appendUInt32LE(end, quint32(directoryOffset));
    appendUInt16LE(end, 0);
    archive.append(directory);
    archive.append(end);
    archive.commit();
}

} // namespace velliper

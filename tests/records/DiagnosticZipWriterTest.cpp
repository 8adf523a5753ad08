/*
 * Checks stored ZIP archives and their CRC-32 in two ways. Most tests build entries from bytes or
 * a device and write them to a path in the running case's folder. They then either compare raw
 * header fields at hand-computed offsets or give the archive to python3 and unzip, which must both
 * be installed. The refusal tests look at the error and at what is left on disk, so they depend on
 * that folder starting without an archive.
 */
#include "records/DiagnosticZipWriter.h"

#include "RecordsTestSupport.h"
#include "foundation/Error.h"
#include "records/CRC32.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace velliper;
using test::caseFolder;
using test::readBytes;

namespace {

// Decodes byte by byte order, not host order, and works at odd offsets such as 145. There is no
// bounds check: at + 2 must lie within the array.
quint16 u16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 u32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Creates the folder but not the archive. The folder has to exist first, because writing into a
// missing one is an error, and the absent archive is what lets the refusal tests check that
// nothing was written.
QString archivePath(const QString& name = QStringLiteral("out.zip"))
{
    QDir().mkpath(caseFolder(QStringLiteral("zip")));
    return caseFolder(QStringLiteral("zip/") + name);
}

// Python's zipfile reads the archive back: the names, the content and the stored checksums
// (testzip checks every member's CRC).
QJsonObject readWithPython(const QString& path)
{
    // json.dumps escapes non-ASCII characters by default, so member names survive the pipe
    // whatever encoding Python picks for its output. If the script fails, the returned object is
    // empty and the caller's checks fail on missing values.
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys, json, zipfile, hashlib\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "print(json.dumps({'bad': z.testzip(), 'members': [\n"
             "  {'name': i.filename, 'size': i.file_size, 'crc': i.CRC,\n"
             "   'stored': i.compress_type == zipfile.ZIP_STORED, 'flags': i.flag_bits,\n"
             "   'sha1': hashlib.sha1(z.read(i)).hexdigest()} for i in z.infolist()]}))\n"),
         path});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QString sha1(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

} // namespace

struct CrcCase
{
    QByteArray data;
    quint32 crc;
};

class CRC32Test : public ::testing::TestWithParam<CrcCase>
{
};

TEST_P(CRC32Test, StandardCheckValues)
{
    // The standard CRC-32 has a final inversion, yet a finished checksum must also be accepted by
    // update as the state to continue from.
    EXPECT_EQ(CRC32::checksum(GetParam().data), GetParam().crc);
    // In two pieces, split anywhere, the same checksum.
    const QByteArray& data = GetParam().data;
    // The bounds include 0 and size(), so an empty first piece and an empty second piece are both
    // tried. For empty data the loop still runs once.
    for (qsizetype split = 0; split <= data.size(); ++split)
        EXPECT_EQ(CRC32::update(CRC32::checksum(data.left(split)), data.mid(split)),
                  GetParam().crc);
}

// The 32 zero bytes matter because a CRC register starting at 0 would stay unchanged over them,
// and runs of zeros of different lengths would then look alike.
INSTANTIATE_TEST_SUITE_P(
    Vectors, CRC32Test,
    ::testing::Values(CrcCase {"", 0}, CrcCase {"a", 0xE8B7BE43}, CrcCase {"123456789", 0xCBF43926},
                      CrcCase {"The quick brown fox jumps over the lazy dog", 0x414FA339},
                      CrcCase {QByteArray(32, '\0'), 0x190A55AD}));

TEST(DiagnosticZipWriter, EmptyListIsTheEndRecordAlone)
{
    const QString path = archivePath();
    DiagnosticZipWriter::write({}, path);
    const QByteArray bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 22);
    EXPECT_EQ(bytes.left(4), QByteArray("PK\x05\x06"));
    // With no members, the counts, directory size, directory offset and comment length are all 0.
    EXPECT_EQ(bytes.mid(4), QByteArray(18, '\0'));
}

TEST(DiagnosticZipWriter, LayoutOfTwoMembers)
{
    const QString path = archivePath();
    // The lengths fix every offset below. The first member takes 30 + 15 + 100 = 145 bytes and the
    // second 30 + 26 + 0 = 56, so the directory starts at 201. Its entries take 46 + 15 and 46 +
    // 26, together 133, which puts the end record at 334; its 22 bytes bring the file to 356. A
    // data descriptor, extra field or comment would shift these numbers.
    const QByteArray first(100, 'x');
    DiagnosticZipWriter::write(
        {DiagnosticZipEntry::fromData(QStringLiteral("fifteen-bytes.a"), first),
         DiagnosticZipEntry::fromData(QStringLiteral("a-name-of-26-bytes-long.js"), {})},
        path);
    const QByteArray z = readBytes(path);
    // Fatal on a mismatch, since the fixed offsets below would otherwise read the wrong fields or
    // run past the end.
    ASSERT_EQ(z.size(), 356);
    // First local header.
    EXPECT_EQ(u32(z, 0), 0x04034b50u);
    EXPECT_EQ(u16(z, 4), 20);
    EXPECT_EQ(u16(z, 6), 0);
    EXPECT_EQ(u16(z, 8), 0);
    EXPECT_EQ(u32(z, 10), 0u); // time and date
    // The CRC and sizes stand in the local header itself, ahead of the data, so they must be known
    // by the time the header is final.
    EXPECT_EQ(u32(z, 14), CRC32::checksum(first));
    EXPECT_EQ(u32(z, 18), 100u);
    EXPECT_EQ(u32(z, 22), 100u);
    EXPECT_EQ(u16(z, 26), 15);
    EXPECT_EQ(u16(z, 28), 0);
    // The empty member: CRC 0, sizes 0, at 145.
    EXPECT_EQ(u32(z, 145), 0x04034b50u);
    EXPECT_EQ(u32(z, 145 + 14), 0u);
    EXPECT_EQ(u32(z, 145 + 18), 0u);
    // Central directory at 201, in the same order, with the local offsets.
    EXPECT_EQ(u32(z, 201), 0x02014b50u);
    EXPECT_EQ(u16(z, 201 + 4), 20);
    EXPECT_EQ(u32(z, 201 + 42), 0u);
    // The second directory entry begins at 201 + 46 + 15 = 262, and its local header offset is the
    // field 42 bytes into it.
    EXPECT_EQ(u32(z, 201 + 46 + 15), 0x02014b50u);
    EXPECT_EQ(u32(z, 201 + 46 + 15 + 42), 145u);
    // End record.
    EXPECT_EQ(u32(z, 334), 0x06054b50u);
    EXPECT_EQ(u16(z, 334 + 8), 2);
    EXPECT_EQ(u16(z, 334 + 10), 2);
    EXPECT_EQ(u32(z, 334 + 12), 46u + 15 + 46 + 26);
    EXPECT_EQ(u32(z, 334 + 16), 201u);
}

TEST(DiagnosticZipWriter, NonAsciiNamesAreUtf8AndMarkedSo)
{
    const QString path = archivePath();
    const QString name = QStringLiteral("音频/录音一.pcm");
    DiagnosticZipWriter::write({DiagnosticZipEntry::fromData(name, "abc"),
                                DiagnosticZipEntry::fromData(QStringLiteral("plain.txt"), "d")},
                               path);
    const QByteArray z = readBytes(path);
    const QByteArray utf8 = name.toUtf8();
    // Bit 11 of the flags tells readers that the name is UTF-8; without it they may decode it with
    // a legacy code page.
    EXPECT_EQ(u16(z, 6), 0x0800);
    // The length field counts bytes, not characters: this name has 10 characters but 20 UTF-8
    // bytes.
    EXPECT_EQ(u16(z, 26), utf8.size());
    EXPECT_EQ(z.mid(30, utf8.size()), utf8);
    // Header, name and the three bytes of "abc": 30 + 20 + 3 = 53.
    const qsizetype second = 30 + utf8.size() + 3;
    EXPECT_EQ(u16(z, second + 6), 0); // an ASCII name keeps the flags at 0
}

TEST(DiagnosticZipWriter, ReadBackByRealReaders)
{
    const QString path = archivePath(QStringLiteral("诊断-readback.zip"));
    // The odd 17 bytes keep the size off any power-of-two boundary, so copying in such blocks must
    // handle a short last one.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The product alone would repeat every 256 bytes; the shifted term changes every 512, so
    // neighbouring blocks differ and a repeated or misplaced one shows in the hash.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) ^ (i >> 9));
    auto file = std::make_shared<QBuffer>();
    file->setData(big);
    file->open(QIODevice::ReadOnly);
    file->seek(1000); // members from devices are read from their start
    const QList<DiagnosticZipEntry> entries {
        DiagnosticZipEntry::fromData(QStringLiteral("diagnostic.json"), "{\"a\": 1}\n"),
        DiagnosticZipEntry::fromDevice(QStringLiteral("audio/大文件-original.pcm"), file),
        DiagnosticZipEntry::fromData(QStringLiteral("audio/空.pcm"), {}),
        DiagnosticZipEntry::fromData(QStringLiteral("naïve name.txt"), "é"),
    };
    DiagnosticZipWriter::write(entries, path);

    const QJsonObject read = readWithPython(path);
    // testzip gives None when every member's CRC matches, which arrives as JSON null. A missing
    // key is undefined, not null, so a failed Python run cannot pass here.
    EXPECT_TRUE(read.value(QStringLiteral("bad")).isNull());
    const QJsonArray members = read.value(QStringLiteral("members")).toArray();
    ASSERT_EQ(members.size(), entries.size());
    // Must stay in the same order as entries, since the loop pairs the two lists and the archive's
    // members by index.
    const QList<QByteArray> contents {"{\"a\": 1}\n", big, {}, "é"};
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject m = members.at(i).toObject();
        EXPECT_EQ(m.value(QStringLiteral("name")).toString(), entries[i].path);
        EXPECT_EQ(m.value(QStringLiteral("size")).toInteger(), contents[i].size());
        EXPECT_EQ(m.value(QStringLiteral("crc")).toInteger(), CRC32::checksum(contents[i]));
        EXPECT_TRUE(m.value(QStringLiteral("stored")).toBool());
        EXPECT_EQ(m.value(QStringLiteral("sha1")).toString(), sha1(contents[i]));
    }

    // A second, independent reader, because Python's zipfile may tolerate what unzip reports.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QString report = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_EQ(unzip.exitCode(), 0) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("No errors detected"))) << report.toStdString();
}

TEST(DiagnosticZipWriter, ReplacesTheDestinationPrivately)
{
    const QString path = archivePath();
    test::writeBytes(path, "old contents");
    DiagnosticZipWriter::write({DiagnosticZipEntry::fromData(QStringLiteral("a"), "b")}, path);
    EXPECT_EQ(readBytes(path).left(4), QByteArray("PK\x03\x04"));
    // The old file was created with default permissions, so the replacement must not simply
    // inherit them.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // The listing includes hidden files, so a leftover temporary file would appear beside the
    // archive.
    EXPECT_EQ(test::fileNames(QFileInfo(path).path()), QStringList {QStringLiteral("out.zip")});
}

TEST(DiagnosticZipWriter, FailuresLeaveNothingBehind)
{
    // No such folder.
    const QString missing = caseFolder(QStringLiteral("no-such-folder/out.zip"));
    try {
        DiagnosticZipWriter::write({}, missing);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("NSCocoaErrorDomain"));
        EXPECT_EQ(error.code(), 4);
    }

    // A member that cannot be read: the archive is not written, the old file stays.
    const QString path = archivePath();
    test::writeBytes(path, "old contents");
    // Reading a device that is not open fails. The good member comes first in the list, so the
    // failure belongs to a later member and still must not touch the old archive.
    auto unreadable = std::make_shared<QBuffer>(); // never opened
    EXPECT_THROW(DiagnosticZipWriter::write(
                     {DiagnosticZipEntry::fromData(QStringLiteral("a"), "b"),
                      DiagnosticZipEntry::fromDevice(QStringLiteral("c"), unreadable)},
                     path),
                 Error);
    EXPECT_EQ(readBytes(path), QByteArray("old contents"));
    EXPECT_EQ(test::fileNames(QFileInfo(path).path()), QStringList {QStringLiteral("out.zip")});
}

TEST(DiagnosticZipWriter, InputBeyondTheFormatIsRefusedBeforeWriting)
{
    const QString path = archivePath();
    // 65535 would fit the 16-bit member count, but ZIP64 reserves that value as a marker, so 65534
    // is the largest plain count.
    QList<DiagnosticZipEntry> many(0xFFFF, DiagnosticZipEntry::fromData(QStringLiteral("x"), {}));
    EXPECT_THROW(DiagnosticZipWriter::write(many, path), Error);
    // 0x10000 is 65536 bytes of ASCII, one more than the 16-bit name length can hold.
    EXPECT_THROW(DiagnosticZipWriter::write(
                     {DiagnosticZipEntry::fromData(QString(0x10000, u'n'), {})}, path),
                 Error);
    EXPECT_FALSE(QFile::exists(path));
}

namespace {

struct MemberNameCase
{
    // Becomes the test's suffix, so it must be unique in the table and hold only letters, digits
    // or underscores.
    const char* name;
    QString path;
    bool accepted;
};

class MemberNames : public ::testing::TestWithParam<MemberNameCase>
{
};

} // namespace

// Names an unpacker could resolve outside its folder are refused before anything is written.
TEST_P(MemberNames, OnlyPlainRelativeNamesAreWritten)
{
    const QString path = archivePath();
    const auto write = [&] {
        DiagnosticZipWriter::write({DiagnosticZipEntry::fromData(GetParam().path, "x")}, path);
    };
    if (GetParam().accepted) {
        EXPECT_NO_THROW(write());
        EXPECT_TRUE(QFile::exists(path));
        return;
    }
    try {
        write();
        ADD_FAILURE() << "written";
    } catch (const Error& error) {
        // Domain and code are both checked so that an unrelated file error cannot pass for a
        // refused name.
        EXPECT_EQ(error.domain(), QStringLiteral("DiagnosticZipWriter"));
        EXPECT_EQ(error.code(), 5);
    }
    EXPECT_FALSE(QFile::exists(path));
}

// Dots are judged by whole component: "a..b.pcm" is accepted while ".." and "." are refused.
// Backslashes and drive letters are refused on every platform, since the archive may be unpacked
// on Windows.
INSTANTIATE_TEST_SUITE_P(
    Table, MemberNames,
    ::testing::Values(MemberNameCase {"InAFolder", QStringLiteral("audio/A-original.pcm"), true},
                      MemberNameCase {"NotAscii", QStringLiteral("音频/录音.pcm"), true},
                      MemberNameCase {"InnerDots", QStringLiteral("audio/a..b.pcm"), true},
                      MemberNameCase {"BackslashTraversal",
                                      QStringLiteral("audio/a\\..\\..\\evil.pcm"), false},
                      MemberNameCase {"DriveLetter", QStringLiteral("audio/C:evil.pcm"), false},
                      MemberNameCase {"DotDot", QStringLiteral("audio/../evil.pcm"), false},
                      MemberNameCase {"Dot", QStringLiteral("./evil.pcm"), false},
                      MemberNameCase {"Absolute", QStringLiteral("/etc/evil"), false},
                      MemberNameCase {"EmptyComponent", QStringLiteral("audio//evil.pcm"), false},
                      MemberNameCase {"Folder", QStringLiteral("audio/"), false},
                      MemberNameCase {"Empty", QString(), false},
                      MemberNameCase {"LineBreak", QStringLiteral("audio/a\nb.pcm"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosticZipWriter, SafeComponentsUseTheSafeAlphabetOnly)
{
    EXPECT_EQ(DiagnosticZipWriter::safeComponent(u"A1b2-c_d.pcm"), QStringLiteral("A1b2-c_d.pcm"));
    EXPECT_EQ(DiagnosticZipWriter::safeComponent(u"a\\..\\b:c.pcm"),
              QStringLiteral("a_.._b_c.pcm"));
    // Only a leading dot is replaced, which is enough to keep a result from being "." or "..";
    // later dots stay, as in "a_.._b_c.pcm" above.
    EXPECT_EQ(DiagnosticZipWriter::safeComponent(u".."), QStringLiteral("_."));
    EXPECT_EQ(DiagnosticZipWriter::safeComponent(u".hidden"), QStringLiteral("_hidden"));
    // Each disallowed character gives its own underscore: two ideographs and a space make three.
    // Different inputs can therefore give the same result.
    EXPECT_EQ(DiagnosticZipWriter::safeComponent(u"录音 1"), QStringLiteral("___1"));
    // An empty input still yields a usable name, because an empty path component would be refused
    // by write.
    EXPECT_EQ(DiagnosticZipWriter::safeComponent(u""), QStringLiteral("_"));
}

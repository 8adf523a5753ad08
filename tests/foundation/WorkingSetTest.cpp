/*
 * Checks which memory mappings trimWorkingSet() may empty, and that it does so on real memory. The
 * first half feeds made-up smaps text to unchangedReadOnlyFileMappings() and compares the address
 * ranges it returns. The second half maps two files into this process, makes one page of one of
 * them private, trims, and reads the resident sizes back from /proc/self/smaps. Both halves hold
 * to one rule: pages that can be read again from their file may go, pages that exist only in
 * memory stay.
 */
#include "foundation/WorkingSet.h"

#include "foundation/UniqueFd.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <cctype>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

namespace velliper {
namespace {

// ---- which mappings qualify, from smaps text

struct SmapsCase : test::NamedCase
{
    const char* header;
    const char* anonymous;
    const char* swap;
    // Whether the mapping at 3000-4000 is expected in the result.
    bool dropped;
};

class SmapsMapping : public ::testing::TestWithParam<SmapsCase>
{
};

TEST_P(SmapsMapping, IsDroppedOnlyWhenNothingPrivateWouldBeLost)
{
    const SmapsCase& row = GetParam();
    // The mapping between two others, so that its fields are not read as theirs.
    const QByteArray smaps = QByteArray("1000-2000 r-xp 00000000 08:01 7 /usr/lib/a.so\n"
                                        "Rss:                   4 kB\n"
                                        "Anonymous:             0 kB\n"
                                        "Swap:                  0 kB\n")
        + row.header + "\nRss:                  64 kB\nAnonymous:      " + row.anonymous
        + "\nSwap:           " + row.swap
        + "\nVmFlags: rd mr mw me\n"
          "5000-6000 rw-p 00000000 00:00 0\n"
          "Anonymous:             0 kB\n"
          "Swap:                  0 kB\n";
    // The library before the row's mapping qualifies in each case, and the writable anonymous one
    // after it never does. Only the middle range therefore depends on the row.
    std::vector<MappedRange> expected {{0x1000, 0x2000}};
    if (row.dropped)
        expected.push_back({0x3000, 0x4000});
    // The second argument names libraries whose mappings are left alone even if they would
    // qualify.
    EXPECT_EQ(unchangedReadOnlyFileMappings(smaps, {"libkept"}), expected);
}

// RelocatedReadOnlyData and RelocatedDataSwappedOut differ only in whether the 8 kB stand under
// Anonymous or Swap, since private pages count in either place. The two kept-name rows show that
// the file name decides: libkept.so.6.4.2 is left alone, but /opt/libkept/lib/libother.so is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, SmapsMapping,
    ::testing::Values(
        SmapsCase {{"LibraryCode"},
                   "3000-4000 r-xp 00001000 08:01 12 /usr/lib/libQt6Quick.so.6",
                   "0 kB",
                   "0 kB",
                   true},
        SmapsCase {{"FontWithSpacesInItsPath"},
                   "3000-4000 r--p 00000000 08:01 13 /home/u/My Fonts/宋体.ttf",
                   "0 kB",
                   "0 kB",
                   true},
        SmapsCase {{"RelocatedReadOnlyData"},
                   "3000-4000 r--p 00010000 08:01 12 /usr/lib/libQt6Quick.so.6",
                   "8 kB",
                   "0 kB",
                   false},
        SmapsCase {{"RelocatedDataSwappedOut"},
                   "3000-4000 r--p 00010000 08:01 12 /usr/lib/libQt6Quick.so.6",
                   "0 kB",
                   "8 kB",
                   false},
        SmapsCase {{"WritableData"},
                   "3000-4000 rw-p 00020000 08:01 12 /usr/lib/libQt6Quick.so.6",
                   "0 kB",
                   "0 kB",
                   false},
        SmapsCase {{"Heap"}, "3000-4000 rw-p 00000000 00:00 0 [heap]", "0 kB", "0 kB", false},
        SmapsCase {{"AnonymousReadOnly"}, "3000-4000 r--p 00000000 00:00 0", "0 kB", "0 kB", false},
        SmapsCase {{"Memfd"},
                   "3000-4000 r--s 00000000 00:01 99 /memfd:JITCode:QtQml (deleted)",
                   "0 kB",
                   "0 kB",
                   false},
        SmapsCase {{"DeletedFile"},
                   "3000-4000 r-xp 00000000 08:01 12 /usr/bin/velliper (deleted)",
                   "0 kB",
                   "0 kB",
                   false},
        SmapsCase {
            {"Device"}, "3000-4000 r--s 00000000 00:05 3 /dev/dri/card0", "0 kB", "0 kB", false},
        SmapsCase {{"KeptLibrary"},
                   "3000-4000 r-xp 00001000 08:01 12 /usr/lib/libkept.so.6.4.2",
                   "0 kB",
                   "0 kB",
                   false},
        SmapsCase {{"KeptNameElsewhereInThePath"},
                   "3000-4000 r-xp 00001000 08:01 12 /opt/libkept/lib/libother.so",
                   "0 kB",
                   "0 kB",
                   true},
        SmapsCase {{"Unreadable"},
                   "3000-4000 ---p 00000000 08:01 12 /usr/lib/libQt6Quick.so.6",
                   "0 kB",
                   "0 kB",
                   false}),
    test::CaseName());

// ---- on this process's own mappings

// The resident size of the mapping that starts at `address`, from /proc/self/smaps.
qint64 residentKb(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    // A header line starts with the address in lower-case hex without 0x. The added hyphen makes
    // the whole start address match, not just its first digits.
    const QByteArray start = QByteArray::number(quintptr(address), 16) + '-';
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // Field names start with a capital, and some of those are hex digits too, as in Anonymous.
        // Without the upper-case test such a line would pass for a header and end the mapping
        // early.
        if (!line.isEmpty() && std::isxdigit(uchar(line[0])) && !std::isupper(uchar(line[0])))
            inside = line.startsWith(start);
        if (inside && line.startsWith("Rss:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    }
    // Not found is -1, which keeps it apart from a mapping with no resident pages, the 0 the test
    // waits for.
    return -1;
}

// A file of 64 pages of 4096 bytes filled with the repeating alphabet, mapped privately for as
// long as the object lives. The known pattern lets a test tell what any byte should be.
class MappedFile
{
public:
    MappedFile(const QString& path, int protection)
        : m_size(64 * 4096)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            QByteArray content(m_size, '\0');
            for (qsizetype i = 0; i < content.size(); ++i)
                content[i] = char('a' + i % 26);
            file.write(content);
        }
        // Closing writes out what QFile has buffered. The mapping below spans the full size, and
        // touching a page beyond the end of the file would raise SIGBUS.
        file.close();
        // Opening for reading is enough even with PROT_WRITE, because writes to a private mapping
        // never reach the file. The mapping also outlives the descriptor, which closes at the end
        // of the constructor.
        const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        void* data = ::mmap(nullptr, m_size, protection, MAP_PRIVATE, fd.get(), 0);
        m_data = data == MAP_FAILED ? nullptr : static_cast<char*>(data);
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    char* data() const { return m_data; }
    qsizetype size() const { return m_size; }
    // Reads one byte in each page so that all of them become resident. The bytes are letters, so
    // the sum is positive. The mapping must have succeeded.
    bool touched() const
    {
        int sum = 0;
        for (qsizetype i = 0; i < m_size; i += 4096)
            sum += m_data[i];
        return sum > 0;
    }

private:
    qsizetype m_size;
    char* m_data = nullptr;
};

TEST(WorkingSet, TrimDropsUnchangedFilePagesAndKeepsWhatAWriteMadePrivate)
{
    const QString home = test::currentHome();
    const MappedFile readOnly(home + QStringLiteral("/read-only"), PROT_READ);
    const MappedFile written(home + QStringLiteral("/written"), PROT_READ | PROT_WRITE);
    ASSERT_TRUE(readOnly.data() && written.data());
    ASSERT_TRUE(readOnly.touched() && written.touched());
    // Writing makes a private copy of the second page, which the file on disk does not have.
    written.data()[4096] = '!';
    ASSERT_EQ(::mprotect(written.data(), written.size(), PROT_READ), 0)
        << "read-only now, with a private page: as relocated data is";
    ASSERT_GT(residentKb(readOnly.data()), 0);

    trimWorkingSet();

    // Must be exactly 0; -1 would mean the mapping itself was not found.
    EXPECT_EQ(residentKb(readOnly.data()), 0);
    EXPECT_GT(residentKb(written.data()), 0);
    EXPECT_EQ(written.data()[4096], '!') << "the written page survives";
    // Reading brings the dropped page back from the file: 4097 % 26 is 15, so the byte is 'p'.
    EXPECT_EQ(readOnly.data()[4096 + 1], char('a' + (4096 + 1) % 26)) << "read again from the file";
}

} // namespace
} // namespace velliper

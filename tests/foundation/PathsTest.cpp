/*
 * Runs the paths functions against a real file system and checks what is left on disk. The tests
 * that touch files work below test::currentHome() and steer the code through XDG variables, the
 * umask, a file size limit or a held folder lock. They then read modes with stat, contents with
 * QFile and folder listings, so a temporary copy or lock file left behind shows up as an extra
 * name. The rules for names of temporary copies and for single path components are tables, one
 * test per row.
 */
#include "foundation/Paths.h"

#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace velliper;

namespace {

// Permission bits as the file system has them (not as Qt reports them).
int modeOf(const QString& path)
{
    struct stat info
    {
    };
    // A path that cannot be examined gives -1, which lies outside 0 to 07777, so a missing file
    // fails a mode check instead of passing for mode 0.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type but keeps the set-ID and sticky bits: a folder's 040700 becomes
    // 0700, and an expected 0700 also means that no special bit is set.
    return int(info.st_mode & 07777);
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one, which the test that writes empty
    // contents relies on.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entriesOf(const QString& folder)
{
    // Hidden entries are listed too, so a leftover with a leading dot cannot slip by. The fixed
    // order lets the result be compared with a literal list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Sets the process umask for one test and restores it afterwards.
class ScopedUmask
{
public:
    // umask() returns the mask it replaces, so setting and saving are one step. The mask belongs
    // to the whole process and not to the calling thread.
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    { }
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// The error `body` throws, or nothing.
std::optional<Error> thrownError(const std::function<void()>& body)
{
    // Only Error is turned into a value. Any other exception passes through and fails the test.
    try {
        body();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Without a length, fromUtf16 reads up to the terminating zero, so both constants have to end in
// one.
const QString kAppFolder = QString::fromUtf16(paths::kApplicationFolderName);
const QString kGroupFolder = QString::fromUtf16(paths::kAppGroupIdentifier);

} // namespace

// ---- folder mapping -------------------------------------------------------------------------

TEST(Paths, FoldersLiveUnderTheXdgBaseFolders)
{
    const QString home = test::currentHome();
    ASSERT_FALSE(home.isEmpty());
    const QString data = home + QStringLiteral("/.local/share");
    const QString cache = home + QStringLiteral("/.cache");

    struct Case
    {
        const char* name;
        std::function<QString()> folder;
        QString expected;
    };
    // The folder names are spelled out here instead of being built from kAppFolder and
    // kGroupFolder, so a changed constant, which would move where data is looked for, fails this
    // test.
    const Case cases[] = {
        {"application support", paths::applicationSupportDirectory,
         data + QStringLiteral("/桥岚输入法")},
        {"caches", paths::cachesDirectory, cache + QStringLiteral("/桥岚输入法")},
        {"app group", paths::appGroupContainer,
         data + QStringLiteral("/group.com.norvessa.velliper.app")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder must be absent first, or the checks after the call would pass without the
        // call having made anything.
        ASSERT_FALSE(QFileInfo::exists(c.expected));
        EXPECT_EQ(c.folder(), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
        EXPECT_EQ(modeOf(c.expected), 0700);
        // A second call finds the folder it made.
        EXPECT_EQ(c.folder(), c.expected);
    }
    EXPECT_EQ(paths::temporaryDirectory(), QDir::tempPath());
}

TEST(Paths, FollowsTheEnvironmentOnEveryCall)
{
    const QString home = test::currentHome();
    const QString elsewhere = home + QStringLiteral("/elsewhere");
    // The trailing slash here and the "/./" in the next value must not reach the result: "/data/"
    // joins with a single slash and "/./cache" comes out as "/cache".
    qputenv("XDG_DATA_HOME", QFile::encodeName(elsewhere + QStringLiteral("/data/")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(elsewhere + QStringLiteral("/./cache")));
    EXPECT_EQ(paths::applicationSupportDirectory(),
              elsewhere + QStringLiteral("/data/") + kAppFolder);
    EXPECT_EQ(paths::cachesDirectory(), elsewhere + QStringLiteral("/cache/") + kAppFolder);
    // Base folders that this call had to make are private too.
    EXPECT_EQ(modeOf(elsewhere + QStringLiteral("/data")), 0700);

    // Unset and relative values fall back to the folders under HOME.
    qunsetenv("XDG_DATA_HOME");
    // The three fallbacks differ in cause: the data folder's variable is unset, the cache folder's
    // is relative and the configuration folder's is empty.
    qputenv("XDG_CACHE_HOME", "relative/cache");
    qputenv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(paths::dataHome(), home + QStringLiteral("/.local/share"));
    EXPECT_EQ(paths::cacheHome(), home + QStringLiteral("/.cache"));
    EXPECT_EQ(paths::configHome(), home + QStringLiteral("/.config"));
    EXPECT_EQ(paths::appGroupContainer(), home + QStringLiteral("/.local/share/") + kGroupFolder);

    const QString otherHome = home + QStringLiteral("/other-home");
    // XDG_DATA_HOME is unset by now, so the data folder depends on HOME alone and has to move with
    // it at once.
    qputenv("HOME", QFile::encodeName(otherHome));
    EXPECT_EQ(paths::applicationSupportDirectory(),
              otherHome + QStringLiteral("/.local/share/") + kAppFolder);
    EXPECT_EQ(modeOf(otherHome + QStringLiteral("/.local")), 0700);
}

TEST(Paths, UnusableBaseFolderGivesAnEmptyPath)
{
    // A regular file stands where the base folder should be, so nothing can be created below it.
    // Callers learn of this from the empty path and not from an exception.
    const QString blocker = test::currentHome() + QStringLiteral("/not-a-folder");
    paths::writeFileAtomically(blocker, "x");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
    EXPECT_EQ(paths::applicationSupportDirectory(), QString());
    EXPECT_EQ(paths::appGroupContainer(), QString());
}

// ---- private folders ------------------------------------------------------------------------

TEST(EnsurePrivateDirectory, CreatesEveryMissingLevelPrivately)
{
    // With a umask of 0 the file system takes no permission bits away, so a result of 0700 must
    // come from the mode the code itself sets.
    const ScopedUmask permissive(0);
    const QString base = test::currentHome() + QStringLiteral("/a");
    const QString deep = base + QStringLiteral("/b/c");
    ASSERT_TRUE(paths::ensurePrivateDirectory(deep));
    for (const QString& level : {base, base + QStringLiteral("/b"), deep})
        EXPECT_EQ(modeOf(level), 0700) << level.toStdString();

    // An existing folder is accepted as it is; its mode is the user's business.
    const QString shared = test::currentHome() + QStringLiteral("/shared");
    // Under the umask of 0 mkdir leaves the folder open to everyone. The chmod that follows gives
    // it a known mode that differs from 0700, so an unwanted tightening would be noticed.
    ASSERT_TRUE(QDir().mkdir(shared));
    ::chmod(QFile::encodeName(shared).constData(), 0755);
    EXPECT_TRUE(paths::ensurePrivateDirectory(shared));
    EXPECT_EQ(modeOf(shared), 0755);
    // Only the new level is made private; the open folder above it does not pass its mode on.
    EXPECT_TRUE(paths::ensurePrivateDirectory(shared + QStringLiteral("/inner")));
    EXPECT_EQ(modeOf(shared + QStringLiteral("/inner")), 0700);
}

TEST(EnsurePrivateDirectory, FailsOnEmptyPathsAndFiles)
{
    const QString file = test::currentHome() + QStringLiteral("/file");
    paths::writeFileAtomically(file, "x");
    // Three ways to fail, each answered with false: no path, a file where the folder should be,
    // and a file in the middle of the path.
    EXPECT_FALSE(paths::ensurePrivateDirectory(QString()));
    EXPECT_FALSE(paths::ensurePrivateDirectory(file));
    EXPECT_FALSE(paths::ensurePrivateDirectory(file + QStringLiteral("/below")));
    // The file in the way must survive, so a failed call may not clear it to make room.
    EXPECT_EQ(contentsOf(file), "x");
}

// ---- atomic writes --------------------------------------------------------------------------

TEST(WriteFileAtomically, WritesPrivateFilesAndPrivateParents)
{
    const ScopedUmask permissive(0);
    const QString folder = test::currentHome() + QStringLiteral("/new/folder");
    const QString path = folder + QStringLiteral("/设置.json");
    // Twelve bytes of JSON with a Chinese character, then 1048576 more. A write that stops short
    // or converts the text would not compare equal.
    const QByteArray contents = QByteArray("{\"k\":\"值\"}\n") + QByteArray(1 << 20, 'x');

    paths::writeFileAtomically(path, contents);
    EXPECT_EQ(contentsOf(path), contents);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(test::currentHome() + QStringLiteral("/new")), 0700);
    // A single entry means the temporary copy took the final name and no second file stayed
    // behind.
    EXPECT_EQ(entriesOf(folder), QStringList {QStringLiteral("设置.json")});
}

TEST(WriteFileAtomically, ReplacesAnOpenFileAndTightensItsMode)
{
    const QString path = test::currentHome() + QStringLiteral("/state.json");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The new contents are shorter, so overwriting in place without truncating would leave a
    // visible tail.
    old.write("old contents that are longer than the new ones");
    old.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);

    // A reader that opened the old file keeps seeing the old file.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    paths::writeFileAtomically(path, "new");
    EXPECT_EQ(contentsOf(path), "new");
    EXPECT_EQ(modeOf(path), 0600);
    // A rename only points the name at a new file; the old one lives on while a descriptor holds
    // it open. Had the file been rewritten in place, this reader would get "new".
    EXPECT_EQ(reader.readAll(), "old contents that are longer than the new ones");

    // Empty contents are a valid write: the file must remain, with nothing in it.
    paths::writeFileAtomically(path, QByteArray());
    EXPECT_EQ(contentsOf(path), QByteArray());
    EXPECT_EQ(entriesOf(test::currentHome()).filter(QStringLiteral("state")),
              QStringList {QStringLiteral("state.json")});
}

TEST(WriteFileAtomically, FailuresLeaveTheOldFile)
{
    const QString folder = test::currentHome() + QStringLiteral("/files");
    const QString path = folder + QStringLiteral("/data.json");
    paths::writeFileAtomically(path, "old");

    // The file system refuses to let the file grow past a few bytes, so the write stops halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, write() reports an error instead, and that is the path under test.
    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit again
    // afterwards.
    rlimit small = previous;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto tooLarge
        = thrownError([&] { paths::writeFileAtomically(path, QByteArray(8192, 'n')); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, SIG_DFL);

    // Limit and signal are back to normal before this line, because a failed ASSERT leaves the
    // test at once and later tests would inherit the limit.
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->domain(), QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(tooLarge->code(), 512);
    EXPECT_EQ(contentsOf(path), "old");
    EXPECT_EQ(entriesOf(folder), QStringList {QStringLiteral("data.json")})
        << "the half-written file is removed";

    // The parent is a file.
    const auto noFolder
        = thrownError([&] { paths::writeFileAtomically(path + QStringLiteral("/inner"), "x"); });
    ASSERT_TRUE(noFolder);
    // A parent that cannot be made has a code of its own, while the failed write above and the
    // failed rename below share 512.
    EXPECT_EQ(noFolder->code(), 4);
    EXPECT_EQ(contentsOf(path), "old");

    // The target is a folder with contents: the rename fails and the folder is untouched.
    const QString occupied = folder + QStringLiteral("/occupied");
    paths::writeFileAtomically(occupied + QStringLiteral("/keep"), "kept");
    const auto isFolder = thrownError([&] { paths::writeFileAtomically(occupied, "x"); });
    ASSERT_TRUE(isFolder);
    EXPECT_EQ(isFolder->code(), 512);
    EXPECT_EQ(contentsOf(occupied + QStringLiteral("/keep")), "kept");
    // The extra parentheses keep the macro from splitting the list at its comma. The listing also
    // shows that none of the failed writes left a temporary copy.
    EXPECT_EQ(entriesOf(folder),
              (QStringList {QStringLiteral("data.json"), QStringLiteral("occupied")}));
}

TEST(WriteFileAtomically, ReadersNeverSeeAPartialFile)
{
    const QString path = test::currentHome() + QStringLiteral("/shared.bin");
    // The two versions differ in letter and in length, 262144 against 131072 bytes, so a mixture,
    // a cut-off file or a new start on an old tail equals neither.
    const QByteArray first(256 * 1024, 'a');
    const QByteArray second(128 * 1024, 'b');
    paths::writeFileAtomically(path, first);

    std::atomic<bool> done {false};
    std::thread writer([&] {
        // Even rounds write the second version and odd ones the first. As the file starts out with
        // the first, each round changes what a reader gets.
        for (int i = 0; i < 60; ++i)
            paths::writeFileAtomically(path, i % 2 ? first : second);
        done = true;
    });
    int reads = 0;
    int torn = 0;
    // Reading goes on for as long as the writer works, and for at least 20 reads should it finish
    // early.
    while (!done || reads < 20) {
        const QByteArray seen = contentsOf(path);
        // A moment without any file counts as torn too, since contentsOf then returns its marker.
        // Torn reads are counted, not asserted, because leaving the test here would destroy a
        // running std::thread and end the process.
        if (seen != first && seen != second)
            ++torn;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST(RemoveStaleTemporaryFiles, RemovesOnlyTheWritersCopiesOldEnough)
{
    using namespace std::chrono_literals;
    const QString folder = test::currentHome() + QStringLiteral("/stale");
    const QString path = folder + QStringLiteral("/数据.json");
    paths::writeFileAtomically(path, "current");
    // Makes an empty file and sets its modification time back by the given age. It throws because
    // an ASSERT would only leave the lambda and let the test go on with a missing file.
    const auto create = [&](const QString& name, std::chrono::seconds age) {
        const QString file = folder + u'/' + name;
        QFile out(file);
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-age.count());
        if (!out.open(QIODevice::WriteOnly)
            || !out.setFileTime(when, QFileDevice::FileModificationTime))
            throw std::runtime_error("cannot create a test file");
    };
    // An hour is beyond the 600 seconds asked for below, and 0 seconds is within them, so of these
    // two only the age decides.
    create(QStringLiteral("数据.json.tmp-OLD123"), 3600s);
    create(QStringLiteral("数据.json.tmp-new456"), 0s);
    // Near misses, all an hour old so that age cannot be what spares them: five characters after
    // the dash, seven, an underscore among six, the copy of another file, and the lock file.
    const QStringList others {
        QStringLiteral("数据.json.tmp-OLD12"),  QStringLiteral("数据.json.tmp-OLD1234"),
        QStringLiteral("数据.json.tmp-OLD_23"), QStringLiteral("别的.json.tmp-OLD123"),
        QStringLiteral("数据.json.lock"),
    };
    for (const QString& other : others)
        create(other, 3600s);
    // "Folder" has six letters and so fits the pattern, but a folder is not to be removed.
    QDir().mkpath(folder + QStringLiteral("/数据.json.tmp-Folder"));

    EXPECT_EQ(paths::removeStaleTemporaryFiles(path, 600s), 1);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/数据.json.tmp-OLD123")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/数据.json.tmp-new456")));
    // With no minimum age the fresh copy goes as well, and the repeated call finds nothing left to
    // count.
    EXPECT_EQ(paths::removeStaleTemporaryFiles(path, 0s), 1);
    EXPECT_EQ(paths::removeStaleTemporaryFiles(path, 0s), 0);

    QStringList expected = others;
    expected << QStringLiteral("数据.json") << QStringLiteral("数据.json.tmp-Folder");
    expected.sort();
    EXPECT_EQ(entriesOf(folder), expected);
}

namespace {

// Writes directly and not through writeFileAtomically, so that preparing a test involves no
// temporary copy. A short write throws and ends the test.
void createFile(const QString& path, const QByteArray& contents = "x")
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size())
        throw std::runtime_error("cannot create a test file");
}

// A row of the table. The name becomes part of the test's name, so GoogleTest needs it to be
// unique and free of spaces and punctuation.
struct CopyNameCase
{
    const char* name;
    QString fileName;
    bool copy;
};

class TemporaryCopyNames : public ::testing::TestWithParam<CopyNameCase>
{
};

} // namespace

// A copy's name is a stem that is not empty, then ".tmp-", then exactly six letters or digits.
// "aZ09xy" has six and counts; "abcde" with five, "abcdefg" with seven and "abc_ef" with its
// underscore do not.
TEST_P(TemporaryCopyNames, OnlyTheWritersOwnNamingCounts)
{
    EXPECT_EQ(paths::isTemporaryCopyName(GetParam().fileName), GetParam().copy);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemporaryCopyNames,
    ::testing::Values(CopyNameCase {"OfAudio", QStringLiteral("A1.pcm.tmp-aZ09xy"), true},
                      CopyNameCase {"OfTheIndex", QStringLiteral("index.json.tmp-Q1w2E3"), true},
                      CopyNameCase {"Chinese", QStringLiteral("数据.tmp-abcdef"), true},
                      CopyNameCase {"NoStem", QStringLiteral(".tmp-abcdef"), false},
                      CopyNameCase {"FiveLetters", QStringLiteral("a.tmp-abcde"), false},
                      CopyNameCase {"SevenLetters", QStringLiteral("a.tmp-abcdefg"), false},
                      CopyNameCase {"Punctuation", QStringLiteral("a.tmp-abc_ef"), false},
                      CopyNameCase {"OtherSuffix", QStringLiteral("a.tmp_abcdef"), false},
                      CopyNameCase {"Plain", QStringLiteral("index.json"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveTemporaryCopies, TakesEveryCopyInTheFolderOnlyWhenNoWriterIsAtWork)
{
    const QString folder = test::currentHome() + QStringLiteral("/store");
    // This write also makes the folder, which createFile cannot do.
    paths::writeFileAtomically(folder + QStringLiteral("/index.json"), "[]");
    const QStringList copies {QStringLiteral("index.json.tmp-ABC123"),
                              QStringLiteral("A1.pcm.tmp-zzzzzz")};
    // "notes.tmp-abc" has only three characters after the dash, so it is a user's file and stays.
    const QStringList kept {QStringLiteral("A1.pcm"), QStringLiteral("index.json"),
                            QStringLiteral("notes.tmp-abc")};
    for (const QString& name : copies + kept)
        createFile(folder + u'/' + name);
    QDir().mkpath(folder + QStringLiteral("/sub.tmp-Folder"));

    {
        // Lock and clean-up run in the same process here, so the lock has to keep out a second
        // holder inside one process too. The end of the block releases it before the next call.
        const FileLock writer = paths::lockFolderForWriting(folder);
        ASSERT_TRUE(writer.held());
        EXPECT_EQ(paths::removeTemporaryCopiesOfDeadWriters(folder), 0);
        EXPECT_TRUE(QFile::exists(folder + u'/' + copies.first())) << "a live writer's copy";
    }
    // The copies were made a moment ago: here the free lock decides, and age plays no part as it
    // does in removeStaleTemporaryFiles.
    EXPECT_EQ(paths::removeTemporaryCopiesOfDeadWriters(folder), 2);
    QStringList expected = kept;
    expected << QStringLiteral("sub.tmp-Folder");
    expected.sort();
    // The lock taken above must not leave a file in the folder either, as it would be listed here.
    EXPECT_EQ(entriesOf(folder), expected);
    EXPECT_EQ(
        paths::removeTemporaryCopiesOfDeadWriters(test::currentHome() + QStringLiteral("/missing")),
        0);
}

TEST(WriteFileAtomicallyLocked, RemovesOnlyItsOwnFilesCopies)
{
    const QString folder = test::currentHome() + QStringLiteral("/autostart");
    QDir().mkpath(folder);
    // Both copies are new and well formed, so only the part before ".tmp-" can decide which one
    // goes.
    createFile(folder + QStringLiteral("/velliper.desktop.tmp-Dead01"));
    createFile(folder + QStringLiteral("/other.desktop.tmp-Other1"));
    paths::writeFileAtomicallyLocked(folder + QStringLiteral("/velliper.desktop"), "entry");
    EXPECT_EQ(entriesOf(folder),
              (QStringList {QStringLiteral("other.desktop.tmp-Other1"),
                            QStringLiteral("velliper.desktop")}));
    EXPECT_EQ(contentsOf(folder + QStringLiteral("/velliper.desktop")), QByteArray("entry"));
}

// ---- path components ------------------------------------------------------------------------

namespace {

struct ComponentCase
{
    const char* name;
    QString component;
    bool safe;
};

class PathComponents : public ::testing::TestWithParam<ComponentCase>
{
};

} // namespace

// A safe component is one plain name: not empty, no leading dot, no slash, no NUL and at most 255
// bytes. Dots further in are fine, since "a..b" does not lead to the parent folder.
TEST_P(PathComponents, OnlyPlainNamesAreSafe)
{
    EXPECT_EQ(paths::isSafePathComponent(GetParam().component), GetParam().safe);
}

// The row with the NUL matters because system calls take C strings: "a", NUL, "b" would reach the
// file system as "a".
INSTANTIATE_TEST_SUITE_P(
    Table, PathComponents,
    ::testing::Values(
        ComponentCase {"Uuid", QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), true},
        ComponentCase {"Chinese", QStringLiteral("录音 1.wav"), true},
        ComponentCase {"InnerDots", QStringLiteral("a..b"), true},
        ComponentCase {"Empty", QString(), false},
        ComponentCase {"Dot", QStringLiteral("."), false},
        ComponentCase {"DotDot", QStringLiteral(".."), false},
        ComponentCase {"Hidden", QStringLiteral(".config"), false},
        ComponentCase {"Slash", QStringLiteral("a/b"), false},
        ComponentCase {"TraversalSuffix", QStringLiteral("x/../../etc"), false},
        ComponentCase {"AbsolutePath", QStringLiteral("/etc"), false},
        ComponentCase {"Nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
        ComponentCase {"Longest", QString(255, u'x'), true},
        ComponentCase {"TooLong", QString(256, u'x'), false},
        // The limit is in bytes: 85 Han characters are 255 bytes of UTF-8, 86 are 258.
        ComponentCase {"LongestHan", QString(85, QChar(0x5B57)), true},
        ComponentCase {"TooLongHan", QString(86, QChar(0x5B57)), false}),
    [](const auto& info) { return std::string(info.param.name); });

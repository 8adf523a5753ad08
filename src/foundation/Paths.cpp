/*
 * Resolves the per-user folders from the XDG variables, creates the application's own ones, and
 * replaces files atomically. A writer that dies midway leaves a temporary copy beside its target,
 * and the removal functions find such copies by their name pattern. The folder lock tells
 * leftovers from copies still being written: writeFileAtomicallyLocked and
 * removeTemporaryCopiesOfDeadWriters take it themselves, while the plain write and the other
 * removal functions do not.
 */
#include "foundation/Paths.h"

#include "foundation/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper::paths {

namespace {

QString homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

// XDG says relative values are invalid and must be ignored.
QString xdgFolder(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(homeDirectory() + u'/' + fallbackUnderHome);
}

constexpr char kTemporarySuffix[] = ".tmp-";
// Must equal the number of X's in the template that writeFileAtomically gives to mkostemp, or
// leftovers are no longer recognised.
constexpr qsizetype kTemporaryRandomLength = 6;

// Whether `name` ends in ".tmp-" and six letters or digits after a stem of `stemLength` characters.
bool hasTemporarySuffix(const QString& name, qsizetype stemLength)
{
    // sizeof counts the closing zero, hence the minus one: 5 characters. "a.json.tmp-Ab12Cd" is
    // then 6 + 5 + 6 = 17 long.
    const qsizetype suffixLength = qsizetype(sizeof(kTemporarySuffix) - 1);
    if (name.size() != stemLength + suffixLength + kTemporaryRandomLength
        || QStringView(name).mid(stemLength, suffixLength) != QLatin1String(kTemporarySuffix))
        return false;
    for (qsizetype i = stemLength + suffixLength; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool alphanumeric
            = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!alphanumeric)
            return false;
    }
    return true;
}

bool isTemporaryNameOf(const QString& name, const QString& fileName)
{
    return name.startsWith(fileName) && hasTemporarySuffix(name, fileName.size());
}

int unlinkEach(const QFileInfoList& files)
{
    int removed = 0;
    for (const QFileInfo& file : files) {
        if (::unlink(QFile::encodeName(file.filePath()).constData()) == 0)
            ++removed;
    }
    return removed;
}

QFileInfoList regularFilesIn(const QString& folder)
{
    // Hidden is needed to list copies of files whose own name starts with a dot.
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
}

// Turns a failed creation into an empty string, which callers must check before they append a file
// name.
QString ensured(const QString& path)
{
    return ensurePrivateDirectory(path) ? path : QString();
}

} // namespace

QString dataHome()
{
    return xdgFolder("XDG_DATA_HOME", u".local/share"_s);
}
QString configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", u".config"_s);
}
QString cacheHome()
{
    return xdgFolder("XDG_CACHE_HOME", u".cache"_s);
}

QString applicationSupportDirectory()
{
    return ensured(dataHome() + u'/' + QString::fromUtf16(kApplicationFolderName));
}

QString cachesDirectory()
{
    return ensured(cacheHome() + u'/' + QString::fromUtf16(kApplicationFolderName));
}

QString appGroupContainer()
{
    return ensured(dataHome() + u'/' + QString::fromUtf16(kAppGroupIdentifier));
}

QString temporaryDirectory()
{
    return QDir::tempPath();
}

QString privateTemporaryDirectory()
{
    if (const QString caches = cachesDirectory(); !caches.isEmpty()) {
        if (const QString folder = ensured(caches + u"/tmp"_s); !folder.isEmpty())
            return folder;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return {};
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link fails the directory test. The folder must
    // also belong to this user and give group and others no rights: mode 0700 passes, 0750 does
    // not.
    if (::lstat(QFile::encodeName(runtime).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};
    return ensured(QDir::cleanPath(runtime) + u'/' + QString::fromUtf16(kApplicationFolderName));
}

// Creates missing parents first, by recursion: with only /a present, /a/b/c makes /a/b and then
// /a/b/c, each with mode 0700. A directory that already exists is accepted with the mode it has.
bool ensurePrivateDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    // The root is its own parent, which ends the recursion.
    if (parent != clean && !ensurePrivateDirectory(parent))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST is accepted because another process may have just made the directory. The check after
    // it still refuses a plain file of that name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

// Writes a temporary file beside the target, syncs it and renames it over the target, so a reader
// sees the old contents or the new, not a mixture. The same folder keeps the rename within one
// file system. Failures throw, and the temporary file is unlinked first.
void writeFileAtomically(const QString& path, const QByteArray& contents)
{
    const auto fail = [](qint64 code) {
        throw Error(QString::fromUtf16(kCocoaErrorDomain), code, u"无法写入文件"_s);
    };
    const QString parent = QFileInfo(path).path();
    if (!ensurePrivateDirectory(parent))
        fail(4);
    // Written by hand rather than with QSaveFile so that the file is 0600 from its first byte.
    QByteArray temp = QFile::encodeName(path) + kTemporarySuffix + "XXXXXX";
    // mkostemp replaces the X's in `temp` itself, so later calls use the real name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        fail(errno == ENOSPC ? 640 : 513);
    ::fchmod(fd, 0600);
    qsizetype written = 0;
    while (written < contents.size()) {
        const ssize_t n
            = ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Read before close and unlink, which may change errno.
            const int code = errno == ENOSPC ? 640 : 512;
            ::close(fd);
            ::unlink(temp.constData());
            fail(code);
        }
        // A write may take only part of the data; the loop goes on from there.
        written += n;
    }
    // Closed even when the sync fails, so that a failing disk does not also leak descriptors.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        ::unlink(temp.constData());
        fail(512);
    }
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        fail(512);
    }
}

void writeFileAtomicallyLocked(const QString& path, const QByteArray& contents)
{
    // Held until the function returns. The sweep below uses no minimum age and would remove the
    // unfinished copy of a writer that does not take this lock.
    const FileLock writing = lockFolderForWriting(QFileInfo(path).path());
    removeStaleTemporaryFiles(path, std::chrono::seconds::zero());
    writeFileAtomically(path, contents);
}

int removeStaleTemporaryFiles(const QString& path, std::chrono::seconds minimumAge)
{
    const QFileInfo target(path);
    const QString fileName = target.fileName();
    if (fileName.isEmpty())
        return 0;
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    QFileInfoList stale;
    for (const QFileInfo& candidate : regularFilesIn(target.path())) {
        if (!isTemporaryNameOf(candidate.fileName(), fileName))
            continue;
        // With an age of 3600 seconds a copy changed ten minutes ago stays. Zero skips the test,
        // so even a timestamp in the future does not keep a copy.
        if (minimumAge.count() > 0 && candidate.lastModified().toUTC() > newest)
            continue;
        stale.append(candidate);
    }
    return unlinkEach(stale);
}

bool isTemporaryCopyName(const QString& fileName)
{
    const qsizetype stemLength
        = fileName.size() - qsizetype(sizeof(kTemporarySuffix) - 1) - kTemporaryRandomLength;
    // A bare ".tmp-Ab12Cd" has no stem and does not count as a copy.
    return stemLength > 0 && hasTemporarySuffix(fileName, stemLength);
}

FileLock lockFolderForWriting(const QString& folder)
{
    ensurePrivateDirectory(folder);
    return FileLock::onFolder(folder);
}

int removeTemporaryCopiesOfDeadWriters(const QString& folder)
{
    const FileLock lock = FileLock::onFolder(folder, FileLock::Mode::TryOnce);
    // When the lock is not obtained, a writer may be active, so nothing is removed. Otherwise the
    // lock lasts until the removal is done.
    return lock.held() ? removeTemporaryCopiesIn(folder) : 0;
}

// Matches copies of any file in the folder, so the caller must make sure that no writer is active
// there.
int removeTemporaryCopiesIn(const QString& folder)
{
    QFileInfoList stale;
    for (const QFileInfo& candidate : regularFilesIn(folder)) {
        if (isTemporaryCopyName(candidate.fileName()))
            stale.append(candidate);
    }
    return unlinkEach(stale);
}

bool isSafePathComponent(const QString& component)
{
    // The leading dot rule also covers "." and "..".
    if (component.isEmpty() || component.startsWith(u'.'))
        return false;
    if (component.contains(u'/') || component.contains(QChar(0)))
        return false;
    // The limit counts UTF-8 bytes, not characters: 85 characters of three bytes make 255 and
    // pass, 86 make 258 and fail.
    return component.toUtf8().size() <= 255;
}

} // namespace velliper::paths

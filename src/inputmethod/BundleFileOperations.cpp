/*
 * Checks, removes and copies bundle trees with POSIX calls, plus Qt's recursive removal and file
 * copy. Paths are tested with lstat, so a symbolic link is handled as itself and its target is
 * left alone. A failing call passes an errno value to throwFileError, which throws it as an Error.
 * Nothing is rolled back: a copy that fails halfway leaves its partial tree for the caller to
 * clear.
 */
#include "inputmethod/BundleFileOperations.h"

#include "foundation/Error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper::bundle_files {

// Several errno values share a code: ENOSPC and EDQUOT both give 640, while EEXIST fits no branch
// and keeps 512. The raw errno stays readable under NSUnderlyingErrorCode.
void throwFileError(int error, const QString& path)
{
    qint64 code = 512; // write failed
    if (error == ENOENT)
        code = 4;
    else if (error == EACCES || error == EPERM || error == EROFS)
        code = 513;
    else if (error == ENOSPC || error == EDQUOT)
        code = 640;
    Error failure(QString::fromUtf16(kCocoaErrorDomain), code, u"文件操作失败"_s);
    failure.userInfo.insert(u"NSFilePath"_s, path);
    failure.userInfo.insert(u"NSUnderlyingErrorCode"_s, error);
    throw failure;
}

bool itemExists(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeItem(const QString& path)
{
    struct stat info
    {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0)
        throwFileError(errno, path);
    if (S_ISDIR(info.st_mode)) {
        // removeRecursively reports only success or failure, so the errno is chosen afterwards: a
        // folder still there counts as EACCES (513), one that has vanished as ENOENT (4).
        if (!QDir(path).removeRecursively())
            throwFileError(itemExists(path) ? EACCES : ENOENT, path);
    } else if (::unlink(native.constData()) != 0) {
        throwFileError(errno, path);
    }
}

// Swallows Error alone; another exception, such as std::bad_alloc, still reaches the caller.
void ignoreErrors(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Error&) { }
}

void copyItem(const QString& source, const QString& destination)
{
    const QByteArray nativeSource = QFile::encodeName(source);
    const QByteArray nativeDestination = QFile::encodeName(destination);
    struct stat info
    {
    };
    if (::lstat(nativeSource.constData(), &info) != 0)
        throwFileError(errno, source);
    if (S_ISLNK(info.st_mode)) {
        QByteArray link(4096, '\0');
        const ssize_t length = ::readlink(nativeSource.constData(), link.data(), link.size() - 1);
        if (length < 0)
            throwFileError(errno, source);
        link.truncate(length);
        if (::symlink(link.constData(), nativeDestination.constData()) != 0)
            throwFileError(errno, destination);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(nativeDestination.constData(), info.st_mode & 07777) != 0)
            throwFileError(errno, destination);
        const QStringList entries = QDir(source).entryList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries)
            copyItem(source + u'/' + entry, destination + u'/' + entry);
        return;
    }
    if (!S_ISREG(info.st_mode))
        return; // sockets and devices have no place in a bundle
    // QFile::copy does not overwrite, so an existing destination fails. Both errno values chosen
    // here end as code 512 and differ only in NSUnderlyingErrorCode.
    if (!QFile::copy(source, destination))
        throwFileError(itemExists(destination) ? EEXIST : EIO, destination);
}

} // namespace velliper::bundle_files

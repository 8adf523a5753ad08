#pragma once

#include "platform/UserDefaults.h"
#include "platform/UserDefaultsCodec.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <sys/stat.h>

namespace velliper {

// One version of the file and what it holds. Writers replace the file by rename, so a file with
// the same inode, size and modification time is the same version and need not be parsed again.
struct UserDefaults::KnownFile
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    UserDefaultsFileContents contents;

    bool isVersion(const struct stat& info) const
    {
        return info.st_dev == device && info.st_ino == inode && info.st_size == size
            && info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec;
    }
    static std::unique_ptr<KnownFile> of(const struct stat& info, UserDefaultsFileContents contents)
    {
        return std::unique_ptr<KnownFile>(new KnownFile {info.st_dev, info.st_ino, info.st_size,
                                                         info.st_mtim, std::move(contents)});
    }
};

// A settings file as found on disk.
struct UserDefaultsDiskRead
{
    enum class Status {
        Missing, // no file: nothing stored yet
        Readable,
        Foreign, // not this format: keep it aside before replacing it
        Failed, // exists but cannot be read now: neither replace nor believe it
    };
    Status status = Status::Missing;
    UserDefaultsFileContents contents;
    QByteArray bytes;
};

// Reads the file unless `known` is already this version of it; a readable file becomes `known`.
UserDefaultsDiskRead readUserDefaultsFile(const QString& path,
                                          std::unique_ptr<UserDefaults::KnownFile>& known);

// Every writer of a settings file holds this lock from creating its temporary copy to renaming it.
inline QString userDefaultsLockPath(const QString& filePath)
{
    return filePath + QStringLiteral(".lock");
}

} // namespace velliper

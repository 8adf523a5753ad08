/*
 * Turns a settings file into parsed contents or a status saying why there are none, skipping read
 * and parse when the caller's cached version matches the open file.
 */
#include "platform/UserDefaultsDiskFile.h"

#include <QFile>
#include <QFileInfo>

namespace velliper {

UserDefaultsDiskRead readUserDefaultsFile(const QString& path,
                                          std::unique_ptr<UserDefaults::KnownFile>& known)
{
    using Status = UserDefaultsDiskRead::Status;
    UserDefaultsDiskRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.status = QFileInfo::exists(path) ? Status::Failed : Status::Missing;
        return read;
    }
    struct stat info
    {
    };
    // Asks the open handle, not the path, so a rename meanwhile cannot pair one version's identity
    // with another's contents.
    const bool identified = ::fstat(file.handle(), &info) == 0;
    if (identified && known && known->isVersion(info)) {
        read.status = Status::Readable;
        read.contents = known->contents;
        return read;
    }
    read.bytes = file.readAll();
    // readAll can return partial bytes on an error, which would otherwise be decoded as Foreign.
    if (file.error() != QFileDevice::NoError) {
        read.status = Status::Failed;
        return read;
    }
    if (auto contents = UserDefaultsCodec::decodeFile(read.bytes)) {
        read.status = Status::Readable;
        read.contents = std::move(*contents);
        if (identified)
            known = UserDefaults::KnownFile::of(info, read.contents);
    } else {
        // known stays as it was; persistKeys sets read.bytes aside before replacing the file.
        read.status = Status::Foreign;
    }
    return read;
}

} // namespace velliper

#pragma once

#include "dictionary/DictionaryPhraseStore.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace velliper {

// Writes "InputMethodDictionarySnapshot.json", the custom phrases the companion input method
// offers, under Application Support/桥岚输入法/InputMethod. Writers of that folder hold its lock
// from copy to rename; the first write of a process into it removes the temporary copies of
// writers that died.
class InputMethodDictionarySnapshotStore
{
public:
    static constexpr char16_t kFileName[] = u"InputMethodDictionarySnapshot.json";

    // Replaces the file atomically, under lock(); false when it could not (see
    // writeSnapshotFile()).
    static bool save(const std::vector<DictionaryPhrase>& phrases);

    // The file's location, its folders created when asked; nothing when there is no place for it.
    static std::optional<QString> snapshotPath(bool createDirectory);
    // The folder of the input method's snapshot files (Application Support/桥岚输入法/InputMethod).
    static std::optional<QString> folderPath(bool createDirectory);

    // A compact JSON array of one object per phrase with upper-case ids and dates in seconds since
    // 1970. Throws JsonEncodingError for a date JSON cannot carry (not finite): a null there
    // would make the whole file unreadable for the input method.
    static QByteArray encode(const std::vector<DictionaryPhrase>& phrases);

    static std::mutex& lock();

    // Replaces the file of this name in folderPath() with what `encode` gives. When there is no
    // place for it, `encode` throws (Error) or the write fails, the old file stays, the failure
    // is logged and recorded ("input_method_snapshot_write_failed") and the result is false.
    // Takes no snapshot lock: each snapshot's writer holds its own.
    static bool writeSnapshotFile(const QString& fileName,
                                  const std::function<QByteArray()>& encode);
};

} // namespace velliper

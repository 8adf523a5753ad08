/*
 * Serialises phrases to compact JSON and puts the result in place of the previous file in the
 * input method's folder. save() takes the snapshot's mutex and passes the encoding on as a
 * callback, so that it runs inside the try block of writeSnapshotFile() and an encoding error is
 * handled like a failed write. The mutex orders threads of this process, while the folder's file
 * lock orders writers of the folder. An Error ends as a log line, a diagnostic event and a false
 * result.
 */
#include "dictionary/InputMethodDictionarySnapshotStore.h"

#include "core/UsageTelemetry.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"

#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

std::mutex& InputMethodDictionarySnapshotStore::lock()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> InputMethodDictionarySnapshotStore::folderPath(bool createDirectory)
{
    const QString dataHome = paths::dataHome();
    // With an empty data home the path below would begin with "/" and point at the root of the
    // file system.
    if (dataHome.isEmpty())
        return std::nullopt;
    const QString folder
        = dataHome + u'/' + QString::fromUtf16(paths::kApplicationFolderName) + u"/InputMethod"_s;
    if (createDirectory)
        paths::ensurePrivateDirectory(folder);
    return folder;
}

std::optional<QString> InputMethodDictionarySnapshotStore::snapshotPath(bool createDirectory)
{
    const auto folder = folderPath(createDirectory);
    if (!folder)
        return std::nullopt;
    return *folder + u'/' + QString::fromUtf16(kFileName);
}

// Written by hand: building QJsonDocument trees costs tens of milliseconds for a large dictionary,
// and the file is rewritten on every change.
QByteArray InputMethodDictionarySnapshotStore::encode(const std::vector<DictionaryPhrase>& phrases)
{
    using json::appendString;
    QByteArray out;
    // A capacity hint, not a limit: 10 phrases reserve 1922 bytes, brackets included, and longer
    // content makes the array grow.
    out.reserve(qsizetype(phrases.size()) * 192 + 2);
    out += '[';
    for (size_t index = 0; index < phrases.size(); ++index) {
        const DictionaryPhrase& phrase = phrases[index];
        if (index > 0)
            out += ',';
        out += "{\"id\":";
        appendString(out, uuidString(phrase.id));
        out += ",\"trigger\":";
        appendString(out, phrase.trigger);
        out += ",\"text\":";
        appendString(out, phrase.text);
        out += ",\"pronunciationAliases\":[";
        // An alias is itself a list of strings, so two aliases come out nested, as in
        // [["a","b"],["c","d"]]; a phrase without aliases gives [].
        for (qsizetype i = 0; i < phrase.pronunciationAliases.size(); ++i) {
            if (i > 0)
                out += ',';
            out += '[';
            const auto& alias = phrase.pronunciationAliases[i];
            for (qsizetype j = 0; j < alias.size(); ++j) {
                if (j > 0)
                    out += ',';
                appendString(out, alias[j]);
            }
            out += ']';
        }
        out += "],\"priority\":";
        out += QByteArray::number(phrase.priority);
        out += ",\"usageCount\":";
        out += QByteArray::number(phrase.usageCount);
        out += ",\"disabled\":";
        out += phrase.disabled ? "true" : "false";
        out += ",\"source\":";
        appendString(out, phrase.source);
        out += ",\"modifiedAt\":";
        // Checked before the number is appended; for the third phrase the error names
        // "[2].modifiedAt".
        if (!std::isfinite(phrase.modifiedAt)) // the path is made only for the error
            throw JsonEncodingError(u'[' + QString::number(index) + u"].modifiedAt"_s);
        json::appendNumber(out, phrase.modifiedAt, QString());
        out += '}';
    }
    out += ']';
    return out;
}

namespace {

// The input method keeps reading the previous file; the failure must not go unnoticed, since
// every later rewrite may fail the same way.
void reportWriteFailure(const QString& fileName, const QString& error)
{
    qCWarning(lcDictionary()).noquote()
        << u"[Dictionary] snapshot.write_failed file=%1 error=%2"_s.arg(fileName, error);
    UsageTelemetry::shared().recordDiagnosticEventAsync(
        u"input_method_snapshot_write_failed"_s, {{u"file"_s, fileName}, {u"error"_s, error}},
        false);
}

// Once per folder and process: the copies that writers which died left behind.
void openFolder(const QString& folder)
{
    static std::mutex mutex;
    static QSet<QString> opened;
    // Held during the removal too, so a second thread coming for the same folder waits until the
    // old copies are gone before it goes on to write.
    std::lock_guard guard(mutex);
    if (!opened.contains(folder)) {
        opened.insert(folder);
        paths::removeTemporaryCopiesOfDeadWriters(folder);
    }
}

} // namespace

bool InputMethodDictionarySnapshotStore::writeSnapshotFile(
    const QString& fileName, const std::function<QByteArray()>& encode)
{
    const auto folder = folderPath(true);
    if (!folder) {
        reportWriteFailure(fileName, u"no data folder"_s);
        return false;
    }
    openFolder(*folder);
    try {
        // Encoding comes before the file lock, so other writers of the folder do not wait for it,
        // and an encoding error leaves before the old file is touched.
        const QByteArray bytes = encode();
        const FileLock writing = paths::lockFolderForWriting(*folder);
        paths::writeFileAtomically(*folder + u'/' + fileName, bytes);
        return true;
    } catch (const Error& error) {
        reportWriteFailure(fileName, describeDiagnosticError(error));
        return false;
    }
}

bool InputMethodDictionarySnapshotStore::save(const std::vector<DictionaryPhrase>& phrases)
{
    // Held over encoding and writing, so that concurrent saves replace the file one after the
    // other. The mutex is not recursive: a caller that already holds lock() must not call save().
    std::lock_guard guard(lock());
    return writeSnapshotFile(QString::fromUtf16(kFileName), [&] { return encode(phrases); });
}

} // namespace velliper

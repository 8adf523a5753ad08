#include "dictionary/InputMethodDictionarySnapshotStore.h"

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"

#include <QLocale>

#include <cmath>

namespace velliper {

std::mutex& InputMethodDictionarySnapshotStore::lock()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> InputMethodDictionarySnapshotStore::folderPath(bool createDirectory)
{
    const QString dataHome = paths::dataHome();
    if (dataHome.isEmpty())
        return std::nullopt;
    const QString folder = dataHome + u'/' + QString::fromUtf16(paths::kApplicationFolderName)
        + QStringLiteral("/InputMethod");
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

namespace {

// Written by hand: building QJsonDocument trees costs tens of milliseconds for a large dictionary,
// and the file is rewritten on every change.
void appendString(QByteArray& out, const QString& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    const char* data = utf8.constData();
    out += '"';
    qsizetype run = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    out.append(data + run, utf8.size() - run);
    out += '"';
}

// The shortest text that reads back as the same double; whole numbers without an exponent.
// `index` and `key` name the value in the error for a number JSON cannot carry.
void appendNumber(QByteArray& out, double value, size_t index, const char* key)
{
    if (!std::isfinite(value)) {
        throw JsonEncodingError(u'[' + QString::number(index) + QStringLiteral("].")
                                + QLatin1String(key));
    } else if (value == std::trunc(value) && std::abs(value) < 9.2e18) {
        out += QByteArray::number(qint64(value));
    } else {
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }
}

} // namespace

QByteArray InputMethodDictionarySnapshotStore::encode(const std::vector<DictionaryPhrase>& phrases)
{
    QByteArray out;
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
        appendNumber(out, phrase.modifiedAt, index, "modifiedAt");
        out += '}';
    }
    out += ']';
    return out;
}

void InputMethodDictionarySnapshotStore::writeSnapshotFile(
    const QString& fileName, const std::function<QByteArray()>& encode)
{
    const auto folder = folderPath(true);
    if (!folder)
        return;
    try {
        paths::writeFileAtomically(*folder + u'/' + fileName, encode());
    } catch (const Error&) {
        // The reader keeps the previous snapshot.
    }
}

void InputMethodDictionarySnapshotStore::save(const std::vector<DictionaryPhrase>& phrases)
{
    std::lock_guard guard(lock());
    writeSnapshotFile(QString::fromUtf16(kFileName), [&] { return encode(phrases); });
}

} // namespace velliper

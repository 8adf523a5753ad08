#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace velliper {

// What one settings file holds: the values this version reads, and the nodes it cannot read
// (a type it does not know, a value out of range), kept as they are so that a write carries them
// through for the process that wrote them (the companion input method may be newer).
struct UserDefaultsFileContents
{
    QVariantMap values;
    QJsonObject opaqueNodes;

    // Applies one key written by this process: a value replaces whatever node the key had, an
    // invalid QVariant removes it.
    void apply(const QString& key, const QVariant& value);
};

// The settings file format shared with the companion input method:
// {"format":"velliper.defaults","version":1,"values":{"<key>":{"type":T,"value":V}}}
// with T one of bool, integer, double, string, data (base64), date (seconds since 1970), array
// (list of nodes) and dictionary (object of nodes). Pure functions; any thread.
namespace UserDefaultsCodec {

inline constexpr char16_t kFormat[] = u"velliper.defaults";
inline constexpr int kVersion = 1;

// The stored form of a value: integers as qint64, dates in UTC, lists and maps of stored forms;
// nothing for a type the file cannot hold (an invalid date, a double that is not finite).
std::optional<QVariant> normalized(const QVariant& value);
// Nothing when the node cannot be read: an unknown type, a value of the wrong kind, an integer
// outside 64 bits, a date that is not finite or whose milliseconds do not fit in 64 bits.
std::optional<QVariant> decodeNode(const QJsonValue& node);

// The values must be normalised.
QByteArray encodeFile(const UserDefaultsFileContents& contents);
// Nothing for a file of another format or version, or one that is not JSON (it must not be
// replaced before it is kept aside). Empty or blank bytes are an empty file.
std::optional<UserDefaultsFileContents> decodeFile(const QByteArray& bytes);

} // namespace UserDefaultsCodec

} // namespace velliper

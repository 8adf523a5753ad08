/*
 * Translates settings between QVariant values and the JSON text of a suite's file. normalized()
 * reduces incoming values to the eight types that appendNode() can write, and decodeNode() reads
 * those types back from nodes that carry a type tag. decodeFile() puts nodes it cannot decode into
 * opaqueNodes, and encodeFile() writes them back beside the decoded values, so rewriting the file
 * does not lose them. Values must therefore be normalized before they reach encodeFile().
 */
#include "platform/UserDefaultsCodec.h"

#include "foundation/Json.h"
#include "foundation/Timestamp.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velliper {

// Sets one key, or removes it when the value is invalid. The opaque node of that key goes in both
// cases, which keeps a key from being in both maps; encodeFile() would otherwise write it twice.
void UserDefaultsFileContents::apply(const QString& key, const QVariant& value)
{
    opaqueNodes.remove(key);
    if (value.isValid())
        values.insert(key, value);
    else
        values.remove(key);
}

namespace UserDefaultsCodec {

namespace {

const QString kFormatKey = u"format"_s;
const QString kVersionKey = u"version"_s;
const QString kValuesKey = u"values"_s;
const QString kTypeKey = u"type"_s;
const QString kValueKey = u"value"_s;

} // namespace

// Returns the value in its stored form, or nothing when it has none. Integers widen to qint64,
// Float becomes double, a string list becomes a QVariantList and a hash becomes a map. The
// conversion matters because appendNode() switches on the exact type: a plain int or a QStringList
// would reach its default case.
std::optional<QVariant> normalized(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return QVariant::fromValue<qint64>(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        // Larger numbers would turn negative as qint64, so 9223372036854775807 is accepted and
        // 9223372036854775808 is refused.
        if (n > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant::fromValue<qint64>(qint64(n));
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        // JSON has no form for them.
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return std::nullopt;
        return number;
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return std::nullopt;
        // The file stores a date as seconds since 1970 without a time zone, so the value in memory
        // is brought to UTC as well.
        return date.toUTC();
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            auto item = normalized(element);
            // One unsupported element refuses the whole list, at any depth, rather than storing a
            // shortened one. Maps below follow the same rule.
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            auto item = normalized(it.value());
            if (!item)
                return std::nullopt;
            map.insert(it.key(), *item);
        }
        return map;
    }
    default:
        return std::nullopt;
    }
}

// Reads one node of the form {"type": ..., "value": ...}. The tag and the JSON kind of the value
// must agree, so a "bool" node holding a number gives nothing, as does an unknown tag or a missing
// value. Nothing means "not understood", and decodeFile() then keeps the node untouched.
std::optional<QVariant> decodeNode(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject node = json.toObject();
    const QString type = node.value(kTypeKey).toString();
    const QJsonValue v = node.value(kValueKey);
    if (type == u"bool" && v.isBool())
        return QVariant(v.toBool());
    // isDouble() holds for every JSON number, so only the tag tells the integer 3 from the double
    // 3.
    if (type == u"integer" && v.isDouble()) {
        try {
            // A number that toInt64() rejects with a decoding error makes the node unreadable
            // instead of failing the whole file.
            return QVariant::fromValue<qint64>(json::toInt64(v, QString()));
        } catch (const JsonDecodingError&) {
            return std::nullopt;
        }
    }
    if (type == u"double" && v.isDouble())
        return QVariant(v.toDouble());
    if (type == u"string" && v.isString())
        return QVariant(v.toString());
    if (type == u"data" && v.isString()) {
        // Without the abort option, invalid characters would be skipped and damaged data would
        // come back as different bytes.
        auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    if (type == u"date" && v.isDouble()) {
        const QDateTime date = Timestamp::fromSecondsSince1970(v.toDouble()).toDateTime();
        if (!date.isValid())
            return std::nullopt;
        return QVariant(date);
    }
    if (type == u"array" && v.isArray()) {
        QVariantList list;
        for (const QJsonValue& element : v.toArray()) {
            auto item = decodeNode(element);
            // A single unreadable element makes the whole array unreadable. The outermost node is
            // then kept as it was, so the elements that could be read are not written back without
            // the others. Dictionaries do the same.
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return QVariant(list);
    }
    if (type == u"dictionary" && v.isObject()) {
        QVariantMap map;
        const QJsonObject object = v.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto item = decodeNode(it.value());
            if (!item)
                return std::nullopt;
            map.insert(it.key(), *item);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

namespace {

// Written by hand: the file is rewritten for every synchronised write (the telemetry queue is a
// large data value), and building QJson trees of it costs several times the write itself.
void appendNode(QByteArray& out, const QVariant& value)
{
    // Starts a node and leaves its brace open; the last line of the function closes it. The
    // integer 5 becomes {"type":"integer","value":5}.
    const auto open = [&out](const char* type) {
        out += "{\"type\":\"";
        out += type;
        out += "\",\"value\":";
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        open("bool");
        out += value.toBool() ? "true" : "false";
        break;
    case QMetaType::LongLong:
        open("integer");
        out += QByteArray::number(value.toLongLong());
        break;
    case QMetaType::Double:
        open("double");
        json::appendNumber(out, value.toDouble(), QString());
        break;
    case QMetaType::QString:
        open("string");
        json::appendString(out, value.toString());
        break;
    case QMetaType::QByteArray:
        open("data");
        out += '"';
        // The base64 alphabet has no character that JSON must escape, so the text goes between the
        // quotes directly.
        out += value.toByteArray().toBase64();
        out += '"';
        break;
    case QMetaType::QDateTime:
        open("date");
        json::appendNumber(out, Timestamp::fromDateTime(value.toDateTime()).secondsSince1970(),
                           QString());
        break;
    case QMetaType::QVariantList: {
        open("array");
        out += '[';
        const QVariantList list = value.toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ',';
            appendNode(out, list.at(i));
        }
        out += ']';
        break;
    }
    case QMetaType::QVariantMap: {
        open("dictionary");
        out += '{';
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it != map.cbegin())
                out += ',';
            json::appendString(out, it.key());
            out += ':';
            appendNode(out, it.value());
        }
        out += '}';
        break;
    }
    default: // never stored: values are normalised first
        out += "null";
        return;
    }
    out += '}';
}

// A node kept as it was read: any JSON value.
void appendOpaque(QByteArray& out, const QJsonValue& node)
{
    // A QJsonDocument holds only an array or an object at its root, so the node is wrapped in an
    // array and the outer brackets are cut off: the node true is written as [true], and mid(1, 4)
    // gives true.
    const QByteArray wrapped = QJsonDocument(QJsonArray {node}).toJson(QJsonDocument::Compact);
    out += wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

// Writes the whole file: format, values, version. The layout is indented down to one line per key,
// while each node stays compact on its line.
QByteArray encodeFile(const UserDefaultsFileContents& contents)
{
    QByteArray out;
    out += "{\n    \"format\": ";
    json::appendString(out, kFormat);
    out += ",\n    \"values\": {";
    // Both maps are sorted; the file lists their keys in one sorted run.
    auto value = contents.values.cbegin();
    auto opaque = contents.opaqueNodes.begin();
    bool first = true;
    while (value != contents.values.cend() || opaque != contents.opaqueNodes.end()) {
        out += first ? "\n        " : ",\n        ";
        first = false;
        // A merge step that takes the smaller key, or whatever is left once one map has run out.
        // With values a and c and the opaque node b, the output order is a, b, c. It relies on no
        // key being in both maps.
        const bool takeValue = opaque == contents.opaqueNodes.end()
            || (value != contents.values.cend() && value.key() < opaque.key());
        if (takeValue) {
            json::appendString(out, value.key());
            out += ": ";
            appendNode(out, value.value());
            ++value;
        } else {
            json::appendString(out, opaque.key());
            out += ": ";
            appendOpaque(out, opaque.value());
            ++opaque;
        }
    }
    // With no keys at all the closing brace follows directly, giving "values": {}.
    out += first ? "},\n" : "\n    },\n";
    out += "    \"version\": ";
    out += QByteArray::number(kVersion);
    out += "\n}\n";
    return out;
}

// Returns nothing when the bytes are not a file of this format and version, which callers can tell
// apart from a readable file without values. One unreadable node does not make the file
// unreadable.
std::optional<UserDefaultsFileContents> decodeFile(const QByteArray& bytes)
{
    // An empty or blank file counts as readable and holds no values.
    if (bytes.trimmed().isEmpty())
        return UserDefaultsFileContents {};
    QJsonDocument document;
    try {
        document = json::parseDocument(bytes);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(kVersionKey);
    const QJsonValue values = root.value(kValuesKey);
    // The version must match exactly; a file with a higher or lower one is not read even in part.
    if (root.value(kFormatKey) != QJsonValue(QString::fromUtf16(kFormat)) || !version.isDouble()
        || version.toDouble() != kVersion || !values.isObject())
        return std::nullopt;

    UserDefaultsFileContents contents;
    const QJsonObject nodes = values.toObject();
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        // Each key lands in exactly one of the two maps, as the merge in encodeFile() requires.
        if (auto value = decodeNode(it.value()))
            contents.values.insert(it.key(), *value);
        else
            contents.opaqueNodes.insert(it.key(), it.value());
    }
    return contents;
}

} // namespace UserDefaultsCodec

} // namespace velliper

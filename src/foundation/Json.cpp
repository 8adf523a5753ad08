#include "foundation/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>

namespace velliper {

JsonDecodingError::JsonDecodingError(Kind kind, QString path)
    : Error(QString::fromUtf16(kCocoaErrorDomain), kind, QStringLiteral("数据格式错误"))
    , m_path(std::move(path))
{
    userInfo.insert(QStringLiteral("codingPath"), m_path);
}

JsonEncodingError::JsonEncodingError(QString path)
    : Error(QString::fromUtf16(kCocoaErrorDomain), kInvalidValue, QStringLiteral("数据格式错误"))
    , m_path(std::move(path))
{
    userInfo.insert(QStringLiteral("codingPath"), m_path);
}

namespace json {

namespace {

bool isNumberCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Qt stores a whole double that fits in 64 bits as an integer, so a number text below -2^63 that
// a double rounds to exactly -2^63 would come back as the integer -2^63. Such a text is replaced by
// the next double below, which no integer reader takes; a double reader is one unit in the last
// place off. Returns `bytes` itself when there is nothing to replace.
QByteArray withoutRoundedMinimumIntegers(const QByteArray& bytes)
{
    static const QByteArray exactMinimum = QByteArrayLiteral("-9223372036854775808");
    static const QByteArray nextBelow = QByteArrayLiteral("-9223372036854777856");
    QByteArray rewritten;
    qsizetype copied = 0;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-')
            continue;
        qsizetype end = i + 1;
        while (end < bytes.size() && isNumberCharacter(bytes.at(end)))
            ++end;
        const QByteArray token = bytes.sliced(i, end - i);
        bool ok = false;
        if (token.toDouble(&ok) == -9223372036854775808.0 && ok && token != exactMinimum) {
            rewritten.append(bytes.sliced(copied, i - copied)).append(nextBelow);
            copied = end;
        }
        i = end - 1;
    }
    if (copied == 0)
        return bytes;
    return rewritten.append(bytes.sliced(copied));
}

QJsonValue required(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isNull() || found->isUndefined())
        throw JsonDecodingError(JsonDecodingError::ValueNotFound, key);
    return *found;
}

std::optional<QJsonValue> optional(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isNull() || found->isUndefined())
        return std::nullopt;
    return *found;
}

QString indexPath(qsizetype index)
{
    return QStringLiteral("[%1]").arg(index);
}

} // namespace

QJsonDocument parseDocument(const QByteArray& bytes)
{
    QJsonParseError error {};
    QJsonDocument document = QJsonDocument::fromJson(withoutRoundedMinimumIntegers(bytes), &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, QString());
    return document;
}

QJsonObject parseObject(const QByteArray& bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isObject())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, QString());
    return document.object();
}

QJsonArray parseArray(const QByteArray& bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, QString());
    return document.array();
}

QString toString(const QJsonValue& value, const QString& path)
{
    if (!value.isString())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
    return value.toString();
}

qint64 toInt64(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
    // Integers that fit keep all 64 bits; other whole numbers must be inside the range (texts
    // below it never arrive as integers: see parseDocument).
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
    return qint64(number);
}

double toDouble(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
    return value.toDouble();
}

bool toBool(const QJsonValue& value, const QString& path)
{
    if (!value.isBool())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
    return value.toBool();
}

QString requireString(const QJsonObject& o, const QString& key)
{
    return toString(required(o, key), key);
}
qint64 requireInt64(const QJsonObject& o, const QString& key)
{
    return toInt64(required(o, key), key);
}
double requireDouble(const QJsonObject& o, const QString& key)
{
    return toDouble(required(o, key), key);
}
bool requireBool(const QJsonObject& o, const QString& key)
{
    return toBool(required(o, key), key);
}

QJsonObject requireObject(const QJsonObject& o, const QString& key)
{
    const QJsonValue value = required(o, key);
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, key);
    return value.toObject();
}

QJsonArray requireArray(const QJsonObject& o, const QString& key)
{
    const QJsonValue value = required(o, key);
    if (!value.isArray())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, key);
    return value.toArray();
}

std::optional<QString> optionalString(const QJsonObject& o, const QString& key)
{
    if (auto value = optional(o, key))
        return toString(*value, key);
    return std::nullopt;
}

std::optional<qint64> optionalInt64(const QJsonObject& o, const QString& key)
{
    if (auto value = optional(o, key))
        return toInt64(*value, key);
    return std::nullopt;
}

std::optional<double> optionalDouble(const QJsonObject& o, const QString& key)
{
    if (auto value = optional(o, key))
        return toDouble(*value, key);
    return std::nullopt;
}

std::optional<bool> optionalBool(const QJsonObject& o, const QString& key)
{
    if (auto value = optional(o, key))
        return toBool(*value, key);
    return std::nullopt;
}

std::optional<QJsonObject> optionalObject(const QJsonObject& o, const QString& key)
{
    if (!optional(o, key))
        return std::nullopt;
    return requireObject(o, key);
}

std::optional<QJsonArray> optionalArray(const QJsonObject& o, const QString& key)
{
    if (!optional(o, key))
        return std::nullopt;
    return requireArray(o, key);
}

QJsonValue finiteNumber(double value, const QString& path)
{
    if (!std::isfinite(value))
        throw JsonEncodingError(path);
    return QJsonValue(value);
}

QString stringAt(const QJsonArray& array, qsizetype index)
{
    return toString(array.at(index), indexPath(index));
}

qint64 int64At(const QJsonArray& array, qsizetype index)
{
    return toInt64(array.at(index), indexPath(index));
}

QJsonObject objectAt(const QJsonArray& array, qsizetype index)
{
    const QJsonValue value = array.at(index);
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, indexPath(index));
    return value.toObject();
}

std::optional<QString> stringIfPresent(const QJsonObject& o, const QString& key)
{
    const QJsonValue value = o.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<qint64> int64IfPresent(const QJsonObject& o, const QString& key)
{
    try {
        if (auto value = optional(o, key))
            return toInt64(*value, key);
    } catch (const JsonDecodingError&) { }
    return std::nullopt;
}

std::optional<double> doubleIfPresent(const QJsonObject& o, const QString& key)
{
    const QJsonValue value = o.value(key);
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}

std::optional<bool> boolIfPresent(const QJsonObject& o, const QString& key)
{
    const QJsonValue value = o.value(key);
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}

void appendString(QByteArray& out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    const char* data = utf8.constData();
    out += '"';
    qsizetype run = 0; // start of the bytes not yet copied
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

void appendNumber(QByteArray& out, double value, const QString& path)
{
    if (!std::isfinite(value))
        throw JsonEncodingError(path);
    if (value == std::trunc(value) && std::abs(value) < 9.2e18 && !std::signbit(value))
        out += QByteArray::number(qint64(value));
    else
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray toCompactBytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray toCompactBytes(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace json
} // namespace velliper

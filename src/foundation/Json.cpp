/*
 * Parses JSON bytes into Qt values, reads typed fields from them and writes strings and numbers as
 * JSON text. Parsing first rewrites number texts at the edges of the 64-bit range, which toInt64()
 * relies on for exact results. The require functions throw for an absent, null or mistyped field;
 * the optional ones return nothing for absent or null but throw for a wrong type; the IfPresent
 * ones return nothing in all these cases. Decoding errors carry the key or array index as their
 * path, empty for a whole document.
 */
#include "foundation/Json.h"

#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace velliper {

JsonDecodingError::JsonDecodingError(Kind kind, QString path)
    : Error(QString::fromUtf16(kCocoaErrorDomain), kind, u"数据格式错误"_s)
    , m_path(std::move(path))
{
    // Reads m_path because the parameter has been moved from; the message does not name the path.
    userInfo.insert(u"codingPath"_s, m_path);
}

JsonEncodingError::JsonEncodingError(QString path)
    : Error(QString::fromUtf16(kCocoaErrorDomain), kInvalidValue, u"数据格式错误"_s)
    , m_path(std::move(path))
{
    userInfo.insert(u"codingPath"_s, m_path);
}

namespace json {

namespace {

bool isNumberCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr double kTwoTo63 = 9223372036854775808.0;

// The plain integer text of a JSON number text whose exact value is whole and at most 2^63 in
// magnitude ("-9.2e1" -> "-92"); nothing for a fraction, a larger magnitude or a malformed text.
constexpr QByteArrayView kTwoTo63Text = "9223372036854775808";

// Collects all digits as one integer and tracks the decimal point as a power of ten, so nothing is
// rounded: "1.50e1" becomes 150 with exponent -1, then 15 with exponent 0.
std::optional<QByteArray> wholeNumberText(QByteArrayView token)
{
    const qsizetype n = token.size();
    qsizetype i = 0;
    const bool negative = n > 0 && token[0] == '-';
    if (negative)
        ++i;
    QByteArray digits;
    qint64 exponent = 0;
    while (i < n && isDigit(token[i]))
        digits += token[i++];
    if (i < n && token[i] == '.') {
        for (++i; i < n && isDigit(token[i]); ++i, --exponent)
            digits += token[i];
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < n && token[i] == '-';
        if (i < n && (token[i] == '-' || token[i] == '+'))
            ++i;
        qint64 written = 0;
        // The cap keeps an exponent of any length from overflowing qint64.
        for (; i < n && isDigit(token[i]); ++i)
            written = std::min<qint64>(written * 10 + (token[i] - '0'), 1'000'000);
        exponent += negativeExponent ? -written : written;
    }
    if (i != n || digits.isEmpty())
        return std::nullopt;
    // Each trailing zero cancels one negative power of ten; an exponent still negative afterwards
    // means a real fraction, as in 15e-1.
    while (exponent < 0 && !digits.isEmpty() && digits.back() == '0') {
        digits.chop(1);
        ++exponent;
    }
    qsizetype leadingZeros = 0;
    while (leadingZeros < digits.size() && digits[leadingZeros] == '0')
        ++leadingZeros;
    digits.remove(0, leadingZeros);
    // Nothing but zeros: the sign is dropped and the remaining exponent is irrelevant. This has to
    // come before the exponent check, or 0e-5 would be taken for a fraction.
    if (digits.isEmpty())
        return QByteArray("0");
    // Checked before padding, so the padded text never exceeds 19 digits: 1e400 would need 401 and
    // stops here.
    if (exponent < 0 || digits.size() + exponent > kTwoTo63Text.size())
        return std::nullopt;
    digits.append(QByteArray(qsizetype(exponent), '0'));
    // Texts of equal length without leading zeros compare as strings in numeric order.
    if (digits.size() == kTwoTo63Text.size() && QByteArrayView(digits) > kTwoTo63Text)
        return std::nullopt;
    return negative ? '-' + digits : digits;
}

// Qt stores a whole double that fits in 64 bits as an integer, so a number text that a double
// rounds to -2^63 would come back as the integer -2^63 whatever its exact value, and a text that
// rounds to 2^63 is refused by integer readers although it may name 2^63 - 1. The texts at these
// two edges are decided exactly: a whole number inside the range is replaced by its plain integer
// text, which Qt reads with all 64 bits; any other text at the lower edge by the next double below,
// which no integer reader takes (a double reader is one unit in the last place off). Returns
// `bytes` itself when there is nothing to replace.
QByteArray withExactIntegerEdges(const QByteArray& bytes)
{
    // This is 2^63 + 2048, negated: doubles just beyond 2^63 in magnitude lie 2048 apart.
    static const QByteArray nextBelow = QByteArrayLiteral("-9223372036854777856");
    QByteArray rewritten;
    // Input before this offset is already in rewritten; still 0 at the end means that no
    // replacement was made.
    qsizetype copied = 0;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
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
        if (c != '-' && !isDigit(c))
            continue;
        qsizetype end = i + 1;
        bool hasExponent = false;
        while (end < bytes.size() && isNumberCharacter(bytes.at(end))) {
            hasExponent = hasExponent || bytes.at(end) == 'e' || bytes.at(end) == 'E';
            ++end;
        }
        // Below 19 characters only an exponent reaches 2^63: skip the parse for ordinary numbers.
        if (end - i >= 19 || hasExponent) {
            const QByteArrayView token = QByteArrayView(bytes).sliced(i, end - i);
            bool ok = false;
            const double rounded = token.toDouble(&ok);
            // Many texts round to this value: 9223372036854775807.0 is replaced by
            // 9223372036854775807, while -9223372036854775809 has no whole text in range and
            // becomes nextBelow.
            if (ok && std::abs(rounded) == kTwoTo63) {
                std::optional<QByteArray> replacement = wholeNumberText(token);
                if (replacement && QByteArrayView(*replacement) == kTwoTo63Text)
                    replacement.reset(); // 2^63: out of range, and a double already says so
                else if (!replacement && rounded < 0)
                    replacement = nextBelow;
                if (replacement && QByteArrayView(*replacement) != token) {
                    rewritten.append(bytes.sliced(copied, i - copied)).append(*replacement);
                    copied = end;
                }
            }
        }
        i = end - 1;
    }
    if (copied == 0)
        return bytes;
    return rewritten.append(bytes.sliced(copied));
}

// An explicit null counts as missing, so both give ValueNotFound; a wrong type is left to the
// callers, which report DataCorrupted.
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
    return u"[%1]"_s.arg(index);
}

} // namespace

QJsonDocument parseDocument(const QByteArray& bytes)
{
    QJsonParseError error {};
    // The edges must be rewritten before Qt parses: afterwards the original digits are gone.
    QJsonDocument document = QJsonDocument::fromJson(withExactIntegerEdges(bytes), &error);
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
    // QJsonValue::toString() would turn another type into a null string, so the type is checked
    // first.
    if (!value.isString())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
    return value.toString();
}

qint64 toInt64(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, path);
    // Integers that fit keep all 64 bits; other whole numbers must be inside the range (texts
    // that round to its edges arrive exactly: see parseDocument).
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // The upper bound is excluded because 2^63 does not fit in qint64; the lower one is allowed
    // because -2^63 does. The cast below is undefined outside this range. The value that
    // parseDocument() substitutes just below -2^63 is refused here.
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
    // toObject() on another type gives an empty object, which would hide the error.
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

// Only absence and null give nothing; a value of another type still throws, unlike in
// stringIfPresent().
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

// JSON has no form for NaN or infinity, so they are refused before they reach a document.
QJsonValue finiteNumber(double value, const QString& path)
{
    if (!std::isfinite(value))
        throw JsonEncodingError(path);
    return QJsonValue(value);
}

// An index outside the array yields an undefined value in Qt, which fails the type check and
// reports a path such as [3].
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

// A missing key yields an undefined value, which is no string, so absence, null and a wrong type
// all give nothing.
std::optional<QString> stringIfPresent(const QJsonObject& o, const QString& key)
{
    const QJsonValue value = o.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<qint64> int64IfPresent(const QJsonObject& o, const QString& key)
{
    // toInt64() also checks for fractions and range, so its exception is turned into nothing: 1.5
    // or "3" gives no value.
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

// Copies runs of plain bytes in one go and breaks them only at a quote, a backslash or a control
// byte: for a"b it copies a, writes the escaped quote, and copies b after the loop. Bytes of
// multi-byte UTF-8 characters are 0x80 or above and pass through unchanged.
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
    // Whole numbers are written as integers, 3.0 as 3. The 9.2e18 limit keeps the cast inside
    // qint64, just under 2^63. The sign test sends negatives to the shortest round-trip form
    // below, because the cast would lose the sign of -0.0.
    if (value == std::trunc(value) && std::abs(value) < 9.2e18 && !std::signbit(value))
        out += QByteArray::number(qint64(value));
    else
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// QJsonObject keeps its keys sorted, so the output does not depend on insertion order.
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

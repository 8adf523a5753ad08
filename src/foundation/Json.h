#pragma once

#include "foundation/Error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace velliper {

// A decoding failure. Codes follow the platform coder errors the diagnostics already use:
// 4864 corrupt data or wrong type, 4865 a required key or value missing.
class JsonDecodingError : public Error
{
public:
    enum Kind { DataCorrupted = 4864, ValueNotFound = 4865 };
    JsonDecodingError(Kind kind, QString path);
    const QString& path() const noexcept { return m_path; }

private:
    QString m_path;
};

// An encoding failure: a value JSON cannot carry (a number that is not finite). Code 4866, the
// platform coder's invalid-value error.
class JsonEncodingError : public Error
{
public:
    static constexpr qint64 kInvalidValue = 4866;
    explicit JsonEncodingError(QString path);
    const QString& path() const noexcept { return m_path; }

private:
    QString m_path;
};

// Strict readers: a missing key or null is an error for require*, a wrong type is always an error.
// optional* give nothing for a missing key or null. Integers accept only whole numbers that fit.
namespace json {

// Parses a document (throws JsonDecodingError when it is not JSON). Integer readers see the
// exact value of every number text at the edges of the 64-bit range, where Qt's own parse
// rounds: a text below -2^63 is never read as -2^63, and a whole number inside is never refused.
QJsonDocument parseDocument(const QByteArray& bytes);
QJsonObject parseObject(const QByteArray& bytes);
QJsonArray parseArray(const QByteArray& bytes);

QString requireString(const QJsonObject& object, const QString& key);
qint64 requireInt64(const QJsonObject& object, const QString& key);
double requireDouble(const QJsonObject& object, const QString& key);
bool requireBool(const QJsonObject& object, const QString& key);
QJsonObject requireObject(const QJsonObject& object, const QString& key);
QJsonArray requireArray(const QJsonObject& object, const QString& key);

std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
std::optional<qint64> optionalInt64(const QJsonObject& object, const QString& key);
std::optional<double> optionalDouble(const QJsonObject& object, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
std::optional<QJsonObject> optionalObject(const QJsonObject& object, const QString& key);
std::optional<QJsonArray> optionalArray(const QJsonObject& object, const QString& key);

// Element readers for arrays, with the element's index in the error path.
QString stringAt(const QJsonArray& array, qsizetype index);
qint64 int64At(const QJsonArray& array, qsizetype index);
QJsonObject objectAt(const QJsonArray& array, qsizetype index);

// Value converters used by the readers above; `path` names the value in the error.
QString toString(const QJsonValue& value, const QString& path);
qint64 toInt64(const QJsonValue& value, const QString& path);
double toDouble(const QJsonValue& value, const QString& path);
bool toBool(const QJsonValue& value, const QString& path);

// Lenient readers: the value when it has the right type, else nothing.
std::optional<QString> stringIfPresent(const QJsonObject& object, const QString& key);
std::optional<qint64> int64IfPresent(const QJsonObject& object, const QString& key);
std::optional<double> doubleIfPresent(const QJsonObject& object, const QString& key);
std::optional<bool> boolIfPresent(const QJsonObject& object, const QString& key);

// A number for writing; throws JsonEncodingError naming `path` when it is not finite.
QJsonValue finiteNumber(double value, const QString& path);

// Writers for hand-built documents (large or often rewritten files, where building QJson trees
// costs more than the write): a string literal in UTF-8 with the escapes JSON requires, and a
// number in the shortest text that reads back as the same double (whole numbers below 2^63
// without an exponent). appendNumber throws JsonEncodingError naming `path` when not finite.
void appendString(QByteArray& out, QStringView text);
void appendNumber(QByteArray& out, double value, const QString& path);

// Compact UTF-8 encoding; doubles keep their shortest exact form.
QByteArray toCompactBytes(const QJsonObject& object);
QByteArray toCompactBytes(const QJsonArray& array);

} // namespace json
} // namespace velliper

/*
 * Finds the value of a key and turns whatever variant is stored there into the type the caller
 * wants. The typed getters go through object(), which asks this object's own values first, then
 * the search suites in order, then the registered defaults. The string, bool, integer and double
 * getters convert by the stored type, while the data, date, array and dictionary getters accept
 * one exact type and otherwise answer nullopt. The maps are read under the mutex of the object
 * that owns them, one mutex at a time.
 */
#include "platform/UserDefaults.h"

#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;

// Reading: where a key's value comes from, and the classic defaults readings of stored values.

namespace velliper {

namespace {

// Apart from the two words, the whole trimmed text must be an integer: "2" is true, while "0",
// "1.5" and "12abc" are false because toLongLong rejects a partial match.
bool textIsTrue(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare(u"YES", Qt::CaseInsensitive) == 0 || t.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const qint64 number = t.toLongLong(&ok);
    return ok && number != 0;
}

// Leading decimal integer of a text, like strtoll; 0 when there is none.
qint64 leadingInteger(const QString& text)
{
    // strtoll stops at the first character that does not fit, so "42px" gives 42, and it clamps a
    // number that is out of range to the nearest qint64 limit.
    const QByteArray bytes = text.trimmed().toLatin1();
    return std::strtoll(bytes.constData(), nullptr, 10);
}

double leadingDouble(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace

QVariant UserDefaults::object(const QString& key) const
{
    QStringList searchSuites;
    {
        // The lock ends with this block, before other suites are opened or locked. Holding it
        // further could deadlock two suites that search each other.
        std::lock_guard lock(m_mutex);
        if (auto found = m_values.constFind(key); found != m_values.constEnd())
            return *found;
        searchSuites = m_searchSuites;
    }
    for (const QString& name : searchSuites) {
        // Only the other suite's own values are read, not its registered defaults or its search
        // list, so suites that name each other cannot cause an endless search.
        if (UserDefaults* other = suite(name); other && other != this) {
            std::lock_guard lock(other->m_mutex);
            if (auto found = other->m_values.constFind(key); found != other->m_values.constEnd())
                return *found;
        }
    }
    // An unknown key yields an invalid QVariant here, which the converters below turn into
    // nullopt, false or 0.
    std::lock_guard lock(m_mutex);
    return m_registered.value(key);
}

std::optional<QString> UserDefaults::stringFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? u"1"_s : u"0"_s;
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        // 17 significant digits let a double survive the round trip through text; 0.1 becomes
        // "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return std::nullopt;
    }
}

bool UserDefaults::boolFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    // Integers are recognised only as LongLong; a variant holding a plain int falls through to the
    // default.
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return textIsTrue(value.toString());
    default:
        return false;
    }
}

qint64 UserDefaults::integerFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Converting a double outside the qint64 range is undefined behaviour. The upper bound is
        // excluded because 2^63 does not fit, while -2^63 does; inside the range the fraction is
        // cut, so -2.9 gives -2.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return 0;
        return qint64(d);
    }
    case QMetaType::QString:
        return leadingInteger(value.toString());
    default:
        return 0;
    }
}

double UserDefaults::doubleFrom(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
        return double(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return leadingDouble(value.toString());
    default:
        return 0.0;
    }
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    return stringFrom(object(key));
}

bool UserDefaults::boolValue(const QString& key) const
{
    return boolFrom(object(key));
}

qint64 UserDefaults::integer(const QString& key) const
{
    return integerFrom(object(key));
}

double UserDefaults::doubleValue(const QString& key) const
{
    return doubleFrom(object(key));
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return value.toDateTime();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const auto list = array(key);
    if (!list)
        return std::nullopt;
    QStringList strings;
    for (const QVariant& element : *list) {
        // One element of another type rejects the whole list, but an empty list is a valid result
        // and differs from nullopt.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    // Starting from the registered defaults and inserting the stored values over them keeps the
    // precedence of object(). Search suites are not merged in.
    QVariantMap merged = m_registered;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

} // namespace velliper

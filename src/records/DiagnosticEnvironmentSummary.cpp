/*
 * Condenses the machine's proxy settings and resolver file into small JSON objects for a report.
 * The proxy part reads its switches through enabled(), which relies on intValue() to turn a
 * loosely typed variant into a number, so a missing or odd value reads as off. The resolver part
 * goes through the file text line by line and caps what it keeps. Both answer with "available"
 * false instead of failing when their input cannot be had, and neither keeps state between calls.
 */
#include "records/DiagnosticEnvironmentSummary.h"

#include "platform/desktop/SystemProxySettings.h"

#include <QFile>
#include <QJsonArray>
#include <QStringDecoder>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

bool enabled(const QVariantMap& settings, const char16_t* key)
{
    return DiagnosticEnvironmentSummary::intValue(settings.value(QString::fromUtf16(key))) > 0;
}

} // namespace

qint64 DiagnosticEnvironmentSummary::intValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong n = value.toULongLong();
        // A value above the signed maximum gives 0; a plain cast would make it negative.
        return n > qulonglong(std::numeric_limits<qint64>::max()) ? 0 : qint64(n);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The bound lies just under 2^63 (about 9.22e18), from where the cast to qint64 is
        // undefined. NaN and infinities give 0 too, and 2.9 becomes 2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return qint64(d);
    }
    case QMetaType::QString: {
        // Digits with an optional sign and nothing else; an overflow is 0.
        const QString text = value.toString();
        if (text.isEmpty())
            return 0;
        const qsizetype start = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
        if (start == text.size())
            return 0;
        for (qsizetype i = start; i < text.size(); ++i) {
            if (text[i] < u'0' || text[i] > u'9')
                return 0;
        }
        bool ok = false;
        // A plus sign is cut off and a minus kept: "+42" parses as 42, "-7" as -7, and a lone sign
        // has already given 0.
        const qint64 n = QStringView(text).mid(text[0] == u'+' ? 1 : 0).toLongLong(&ok);
        return ok ? n : 0;
    }
    default:
        return 0;
    }
}

QJsonObject DiagnosticEnvironmentSummary::proxySummary(const std::optional<QVariantMap>& settings)
{
    if (!settings)
        return {{u"available"_s, false}};
    using S = SystemProxySettings;
    const QVariant exceptions = settings->value(QString::fromUtf16(S::kExceptionsList));
    // A value of another type, or none, counts as 0 exceptions.
    const bool isList = exceptions.typeId() == QMetaType::QVariantList
        || exceptions.typeId() == QMetaType::QStringList;
    return {
        {u"available"_s, true},
        {u"http_enabled"_s, enabled(*settings, S::kHTTPEnable)},
        {u"https_enabled"_s, enabled(*settings, S::kHTTPSEnable)},
        {u"socks_enabled"_s, enabled(*settings, S::kSOCKSEnable)},
        {u"auto_config_enabled"_s, enabled(*settings, S::kProxyAutoConfigEnable)},
        {u"exclude_simple_hostnames"_s, enabled(*settings, S::kExcludeSimpleHostnames)},
        {u"exception_count"_s, isList ? exceptions.toList().size() : 0},
    };
}

QJsonObject DiagnosticEnvironmentSummary::dnsSummary(const QString& resolverPath)
{
    QFile file(resolverPath);
    if (!file.open(QIODevice::ReadOnly))
        return {{u"available"_s, false}};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // One malformed sequence discards the whole file, whereas an empty file is available with two
    // empty arrays.
    if (decoder.hasError())
        return {{u"available"_s, false}};

    QJsonArray nameservers;
    QJsonArray search;
    for (const QString& piece : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u"nameserver "_s)) {
            const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
            // parts[0] is the keyword. Past the limit a line is skipped without ending the loop,
            // so search lines after a sixth name server still count.
            if (parts.size() >= 2 && nameservers.size() < 5)
                nameservers.append(parts[1]);
        } else if (line.startsWith(u"search "_s) || line.startsWith(u"domain "_s)) {
            if (search.size() < 3)
                search.append(line);
        }
    }
    return {{u"available"_s, true}, {u"nameservers"_s, nameservers}, {u"search"_s, search}};
}

} // namespace velliper

#include "records/DiagnosticEnvironmentSummary.h"

#include "platform/desktop/SystemProxySettings.h"

#include <QFile>
#include <QJsonArray>
#include <QStringDecoder>

#include <cmath>
#include <limits>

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
        return n > qulonglong(std::numeric_limits<qint64>::max()) ? 0 : qint64(n);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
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
        return {{QStringLiteral("available"), false}};
    using S = SystemProxySettings;
    const QVariant exceptions = settings->value(QString::fromUtf16(S::kExceptionsList));
    const bool isList = exceptions.typeId() == QMetaType::QVariantList
        || exceptions.typeId() == QMetaType::QStringList;
    return {
        {QStringLiteral("available"), true},
        {QStringLiteral("http_enabled"), enabled(*settings, S::kHTTPEnable)},
        {QStringLiteral("https_enabled"), enabled(*settings, S::kHTTPSEnable)},
        {QStringLiteral("socks_enabled"), enabled(*settings, S::kSOCKSEnable)},
        {QStringLiteral("auto_config_enabled"), enabled(*settings, S::kProxyAutoConfigEnable)},
        {QStringLiteral("exclude_simple_hostnames"),
         enabled(*settings, S::kExcludeSimpleHostnames)},
        {QStringLiteral("exception_count"), isList ? exceptions.toList().size() : 0},
    };
}

QJsonObject DiagnosticEnvironmentSummary::dnsSummary(const QString& resolverPath)
{
    QFile file(resolverPath);
    if (!file.open(QIODevice::ReadOnly))
        return {{QStringLiteral("available"), false}};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return {{QStringLiteral("available"), false}};

    QJsonArray nameservers;
    QJsonArray search;
    for (const QString& piece : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(QStringLiteral("nameserver "))) {
            const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
            if (parts.size() >= 2 && nameservers.size() < 5)
                nameservers.append(parts[1]);
        } else if (line.startsWith(QStringLiteral("search "))
                   || line.startsWith(QStringLiteral("domain "))) {
            if (search.size() < 3)
                search.append(line);
        }
    }
    return {{QStringLiteral("available"), true},
            {QStringLiteral("nameservers"), nameservers},
            {QStringLiteral("search"), search}};
}

} // namespace velliper

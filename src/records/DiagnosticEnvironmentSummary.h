#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace velliper {

// The network environment sections of the diagnostic report. Pure functions of their input;
// they copy no host name, port or exception entry, only switches and counts.
class DiagnosticEnvironmentSummary
{
public:
    static constexpr char16_t kResolverPath[] = u"/etc/resolv.conf";

    // "available" false for no settings; else the five switches and "exception_count".
    static QJsonObject proxySummary(const std::optional<QVariantMap>& settings);
    // From a resolver file: the first 5 name servers and the first 3 "search"/"domain" lines.
    // "available" false when the file cannot be read as UTF-8.
    static QJsonObject dnsSummary(const QString& resolverPath = QString::fromUtf16(kResolverPath));
    // A setting as an integer: numbers (truncated), Booleans (1/0), decimal texts with an optional
    // sign; anything else, an overflow or nothing is 0.
    static qint64 intValue(const QVariant& value);

    DiagnosticEnvironmentSummary() = delete;
};

} // namespace velliper

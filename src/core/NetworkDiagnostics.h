#pragma once

#include "core/UsageTelemetry.h"
#include "platform/HttpTypes.h"
#include "platform/NetworkPathMonitor.h"

#include <QString>

#include <exception>
#include <optional>

namespace velliper::networkdiagnostics {

inline constexpr char16_t kCFNetworkErrorDomain[] = u"kCFErrorDomainCFNetwork";

// Sets `key` (a key set directly replaces an earlier value).
inline void set(DiagnosticAttributes& attributes, const QString& key, const QString& value)
{
    attributes.insert(key, value);
}
// Merges `from` without replacing a key already present.
void mergeKeepingExisting(DiagnosticAttributes& into, const DiagnosticAttributes& from);

// The URL's path; "/" when it is empty; "unknown" without a URL.
QString endpointPath(const HttpRequest& request);

// The CFNetwork constant name of a URL-loading or CFNetwork error code.
std::optional<QString> cfNetworkErrorName(const QString& domain, qint64 code);

// "error", "error_domain", "error_code", "url_error_code" and the underlying error's keys.
DiagnosticAttributes errorAttributes(const std::exception& error);

// Phase flags and durations of one transaction.
DiagnosticAttributes metricAttributes(const HttpTransactionMetrics& transaction);

// "path_status", "path_expensive", "path_constrained", "path_interfaces".
DiagnosticAttributes pathAttributes(const NetworkPath& path);

} // namespace velliper::networkdiagnostics

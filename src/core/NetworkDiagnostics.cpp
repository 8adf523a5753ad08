/*
 * Turns requests, exceptions, transaction metrics and path states into flat maps of text keys and
 * values for diagnostic events. Each attribute builder fills a new map and returns it by value, so
 * the functions share no state and need no order of calls. A missing error name, status code or
 * timestamp leaves its key out rather than storing a placeholder. Maps from several builders can
 * be joined with mergeKeepingExisting, where the map already filled wins.
 */
#include "core/NetworkDiagnostics.h"

#include "foundation/DiagnosticText.h"
#include "foundation/Error.h"
#include "foundation/Text.h"

using namespace Qt::StringLiterals;

namespace velliper::networkdiagnostics {

// The target wins a clash: merging {a: 2, b: 3} into {a: 1} leaves {a: 1, b: 3}, so the order of
// merges decides which value survives.
void mergeKeepingExisting(DiagnosticAttributes& into, const DiagnosticAttributes& from)
{
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        if (!into.contains(it.key()))
            into.insert(it.key(), it.value());
    }
}

QString endpointPath(const HttpRequest& request)
{
    // Tested before the path, because an empty URL also has an empty path and would otherwise be
    // reported as "/".
    if (request.url.isEmpty())
        return u"unknown"_s;
    const QString path = request.url.path();
    return path.isEmpty() ? u"/"_s : path;
}

std::optional<QString> cfNetworkErrorName(const QString& domain, qint64 code)
{
    // Both domains search the same table, so the code alone picks the name: -1001 gives
    // "kCFURLErrorTimedOut" in either one. A foreign domain, or a code without an entry such as
    // -999, gives no name.
    if (domain != QString::fromUtf16(kCFNetworkErrorDomain)
        && domain != QString::fromUtf16(kURLErrorDomain))
        return std::nullopt;
    static const struct
    {
        qint64 code;
        const char* name;
    } kNames[] = {
        {-1200, "kCFURLErrorSecureConnectionFailed"},
        {-1009, "kCFURLErrorNotConnectedToInternet"},
        {-1006, "kCFURLErrorDNSLookupFailed"},
        {-1005, "kCFURLErrorNetworkConnectionLost"},
        {-1004, "kCFURLErrorCannotConnectToHost"},
        {-1003, "kCFURLErrorCannotFindHost"},
        {-1001, "kCFURLErrorTimedOut"},
        {306, "kCFErrorHTTPProxyConnectionFailure"},
        {310, "kCFErrorHTTPSProxyConnectionFailure"},
    };
    for (const auto& entry : kNames) {
        if (entry.code == code)
            return QString::fromLatin1(entry.name);
    }
    return std::nullopt;
}

DiagnosticAttributes errorAttributes(const std::exception& error)
{
    DiagnosticAttributes attributes;
    const QString domain = errorDomain(error);
    const qint64 code = errorCode(error);
    set(attributes, u"error"_s, describeDiagnosticError(error));
    set(attributes, u"error_domain"_s, storedErrorDomain(error));
    set(attributes, u"error_code"_s, QString::number(code));
    // The domain test also catches errors that carry the URL domain without being a URLError.
    if (dynamic_cast<const URLError*>(&error) || domain == QString::fromUtf16(kURLErrorDomain))
        set(attributes, u"url_error_code"_s, QString::number(code));
    // The underlying error is held as an exception_ptr, which can only be inspected by rethrowing
    // it. One that is not an Error ends in the catch-all and adds no keys, so nothing escapes from
    // here.
    if (const auto* own = dynamic_cast<const Error*>(&error); own && own->underlying()) {
        try {
            std::rethrow_exception(own->underlying());
        } catch (const Error& underlying) {
            set(attributes, u"underlying_error_domain"_s, underlying.storedDomain());
            set(attributes, u"underlying_error_code"_s, QString::number(underlying.code()));
            if (auto name = cfNetworkErrorName(underlying.domain(), underlying.code()))
                set(attributes, u"underlying_cf_error_name"_s, *name);
        } catch (...) { }
    }
    if (auto name = cfNetworkErrorName(domain, code))
        set(attributes, u"cf_error_name"_s, *name);
    return attributes;
}

DiagnosticAttributes metricAttributes(const HttpTransactionMetrics& t)
{
    DiagnosticAttributes attributes;
    set(attributes, u"metric_request_started"_s, flagText(t.requestStart.has_value()));
    set(attributes, u"metric_request_finished"_s, flagText(t.requestEnd.has_value()));
    set(attributes, u"metric_response_started"_s, flagText(t.responseStart.has_value()));
    set(attributes, u"metric_response_finished"_s, flagText(t.responseEnd.has_value()));
    if (t.responseStatusCode)
        set(attributes, u"metric_status"_s, QString::number(*t.responseStatusCode));
    // Not static, because the entries hold references to the timestamps of this call's
    // transaction.
    const struct
    {
        const char* key;
        const std::optional<double>& from;
        const std::optional<double>& to;
    } kPhases[] = {
        {"dns_ms", t.domainLookupStart, t.domainLookupEnd},
        {"connect_ms", t.connectStart, t.connectEnd},
        {"tls_ms", t.secureConnectionStart, t.secureConnectionEnd},
        {"request_write_ms", t.requestStart, t.requestEnd},
        {"response_wait_ms", t.requestEnd, t.responseStart},
        {"response_start_ms", t.fetchStart, t.responseStart},
        {"response_read_ms", t.responseStart, t.responseEnd},
        {"transaction_ms", t.fetchStart, t.responseEnd},
    };
    // A duration needs both of its timestamps. The phases overlap and must not be summed:
    // "transaction_ms" runs from fetchStart to responseEnd and so spans "response_start_ms" and
    // "response_read_ms".
    for (const auto& phase : kPhases) {
        if (phase.from && phase.to)
            set(attributes, QString::fromLatin1(phase.key),
                millisecondsText(*phase.to - *phase.from));
    }
    return attributes;
}

// All four keys are set each time; without interfaces the joined list is an empty text.
DiagnosticAttributes pathAttributes(const NetworkPath& path)
{
    DiagnosticAttributes attributes;
    set(attributes, u"path_status"_s, networkPathStatusText(path.status));
    set(attributes, u"path_expensive"_s, flagText(path.expensive));
    set(attributes, u"path_constrained"_s, flagText(path.constrained));
    set(attributes, u"path_interfaces"_s, networkInterfaceNames(path.interfaces).join(u','));
    return attributes;
}

} // namespace velliper::networkdiagnostics

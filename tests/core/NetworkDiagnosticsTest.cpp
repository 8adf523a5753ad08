/*
 * Checks the functions that turn errors, transaction timings, network path states and request URLs
 * into the text attributes of a diagnostic event. They are called directly with hand-made values,
 * with no server or client involved. The rule shared by most tests is that something unknown is
 * left out: a missing key means "not measured" or "does not apply", which differs from a zero. The
 * tests keep no state between them, so their order does not matter.
 */
#include "core/NetworkDiagnostics.h"

#include "foundation/Error.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::networkdiagnostics;

namespace {

const QString kURLDomain = QString::fromUtf16(kURLErrorDomain);
const QString kCFDomain = QString::fromUtf16(kCFNetworkErrorDomain);

struct CFNameCase
{
    QString domain;
    qint64 code;
    // An empty optional means that the lookup must find no name, which is not the same as finding
    // an empty one.
    std::optional<QString> name;
};

// Labels a failing row as domain and code, such as "libcurl:-1001", where gtest would otherwise
// print the bytes of the struct.
void PrintTo(const CFNameCase& c, std::ostream* os)
{
    *os << c.domain.toStdString() << ":" << c.code;
}

class CFNetworkNames : public ::testing::TestWithParam<CFNameCase>
{
};

TEST_P(CFNetworkNames, NameByCodeInBothDomainsOnly)
{
    EXPECT_EQ(cfNetworkErrorName(GetParam().domain, GetParam().code), GetParam().name);
}

// The name depends on domain and code together. The code -1001 has the same name in both known
// domains but none under "libcurl", and 310 is named in the CFNetwork domain but not in the Cocoa
// one. The rows for -1202 and -999 show that a code can lack a name even in a known domain.
INSTANTIATE_TEST_SUITE_P(
    Table, CFNetworkNames,
    ::testing::Values(
        CFNameCase {kURLDomain, -1200, QStringLiteral("kCFURLErrorSecureConnectionFailed")},
        CFNameCase {kURLDomain, -1009, QStringLiteral("kCFURLErrorNotConnectedToInternet")},
        CFNameCase {kURLDomain, -1006, QStringLiteral("kCFURLErrorDNSLookupFailed")},
        CFNameCase {kURLDomain, -1005, QStringLiteral("kCFURLErrorNetworkConnectionLost")},
        CFNameCase {kURLDomain, -1004, QStringLiteral("kCFURLErrorCannotConnectToHost")},
        CFNameCase {kURLDomain, -1003, QStringLiteral("kCFURLErrorCannotFindHost")},
        CFNameCase {kURLDomain, -1001, QStringLiteral("kCFURLErrorTimedOut")},
        CFNameCase {kCFDomain, -1001, QStringLiteral("kCFURLErrorTimedOut")},
        CFNameCase {kCFDomain, 306, QStringLiteral("kCFErrorHTTPProxyConnectionFailure")},
        CFNameCase {kCFDomain, 310, QStringLiteral("kCFErrorHTTPSProxyConnectionFailure")},
        CFNameCase {kURLDomain, -1202, std::nullopt}, CFNameCase {kURLDomain, -999, std::nullopt},
        CFNameCase {QStringLiteral("libcurl"), -1001, std::nullopt},
        CFNameCase {QStringLiteral("NSCocoaErrorDomain"), 310, std::nullopt}));

// The cause travels inside the error as an exception pointer. The outer error fills the plain keys
// and the inner one the underlying_ keys, and the summary text ends with the inner domain and
// code.
TEST(NetworkErrorAttributes, URLErrorWithUnderlyingURLError)
{
    const URLError error(URLErrorCode::timedOut, QString(),
                         std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
    const DiagnosticAttributes attributes = errorAttributes(error);
    EXPECT_EQ(attributes.value("error_domain"), kURLDomain);
    EXPECT_EQ(attributes.value("error_code"), "-1001");
    EXPECT_EQ(attributes.value("url_error_code"), "-1001");
    EXPECT_EQ(attributes.value("cf_error_name"), "kCFURLErrorTimedOut");
    EXPECT_EQ(attributes.value("underlying_error_domain"), kURLDomain);
    EXPECT_EQ(attributes.value("underlying_error_code"), "-1005");
    EXPECT_EQ(attributes.value("underlying_cf_error_name"), "kCFURLErrorNetworkConnectionLost");
    EXPECT_TRUE(attributes.value("error").endsWith(" underlying=NSURLErrorDomain:-1005"));
}

// url_error_code is kept for errors of the URL domain. A proxy error with code 310 still gets its
// name and its general error code, but must not look like a URL error.
TEST(NetworkErrorAttributes, CFNetworkProxyErrorHasNoURLErrorCode)
{
    const Error error(kCFDomain, 310);
    const DiagnosticAttributes attributes = errorAttributes(error);
    EXPECT_EQ(attributes.value("cf_error_name"), "kCFErrorHTTPSProxyConnectionFailure");
    EXPECT_FALSE(attributes.contains("url_error_code"));
    EXPECT_FALSE(attributes.contains("underlying_error_domain"));
}

// An exception that is not an Error has no code of its own and is reported with 0. The key list is
// compared as a whole, so an additional key fails the test.
TEST(NetworkErrorAttributes, ForeignErrorWithoutUnderlyingHasOnlyTheThreeKeys)
{
    const std::runtime_error error("boom");
    const DiagnosticAttributes attributes = errorAttributes(error);
    EXPECT_EQ(attributes.keys(), (QStringList {"error", "error_code", "error_domain"}));
    EXPECT_EQ(attributes.value("error_code"), "0");
}

// The inner exception here is a plain runtime_error, which has no domain or code to report. It has
// to be skipped without disturbing the outer error, whose summary then has no underlying part.
TEST(NetworkErrorAttributes, UnderlyingValueThatIsNotAnErrorAddsNothing)
{
    const URLError error(URLErrorCode::cannotConnectToHost, QString(),
                         std::make_exception_ptr(std::runtime_error("not ours")));
    const DiagnosticAttributes attributes = errorAttributes(error);
    EXPECT_FALSE(attributes.contains("underlying_error_domain"));
    EXPECT_EQ(attributes.value("error"), "domain=NSURLErrorDomain code=-1004");
}

// Times are in seconds and results in milliseconds. Connecting covers the TLS handshake: 10.050 -
// 10.010 gives 40.0, of which 30.0 are TLS. Waiting runs from the end of the request to the first
// response byte, 10.152 - 10.052, or 100.0. The response start and the whole transaction count
// from 10.000, giving 152.0 and 160.0. Rounding to one decimal hides the small errors of binary
// fractions.
TEST(NetworkMetricAttributes, FullTransactionGivesEveryPhase)
{
    HttpTransactionMetrics t;
    t.fetchStart = 10.000;
    t.domainLookupStart = 10.000;
    t.domainLookupEnd = 10.010;
    t.connectStart = 10.010;
    t.connectEnd = 10.050;
    t.secureConnectionStart = 10.020;
    t.secureConnectionEnd = 10.050;
    t.requestStart = 10.051;
    t.requestEnd = 10.052;
    t.responseStart = 10.152;
    t.responseEnd = 10.160;
    t.responseStatusCode = 204;
    const DiagnosticAttributes a = metricAttributes(t);
    EXPECT_EQ(a.value("metric_request_started"), "1");
    EXPECT_EQ(a.value("metric_request_finished"), "1");
    EXPECT_EQ(a.value("metric_response_started"), "1");
    EXPECT_EQ(a.value("metric_response_finished"), "1");
    EXPECT_EQ(a.value("metric_status"), "204");
    EXPECT_EQ(a.value("dns_ms"), "10.0");
    EXPECT_EQ(a.value("connect_ms"), "40.0");
    EXPECT_EQ(a.value("tls_ms"), "30.0");
    EXPECT_EQ(a.value("request_write_ms"), "1.0");
    EXPECT_EQ(a.value("response_wait_ms"), "100.0");
    EXPECT_EQ(a.value("response_start_ms"), "152.0");
    EXPECT_EQ(a.value("response_read_ms"), "8.0");
    EXPECT_EQ(a.value("transaction_ms"), "160.0");
}

TEST(NetworkMetricAttributes, MissingTimesLeaveTheirKeysOutAndNegativesAreKept)
{
    HttpTransactionMetrics t; // a reused connection: no lookup, connect or TLS times
    t.fetchStart = 5.0;
    t.requestStart = 5.002;
    // The end lies before the start on purpose: 5.001 - 5.002 must come out as -1.0, so that odd
    // clock readings stay visible. The started and finished flags differ from the durations in
    // that they are written as 0 when a time is missing.
    t.requestEnd = 5.001;
    const DiagnosticAttributes a = metricAttributes(t);
    EXPECT_EQ(a.value("metric_request_started"), "1");
    EXPECT_EQ(a.value("metric_response_started"), "0");
    for (const char* key :
         {"dns_ms", "connect_ms", "tls_ms", "response_wait_ms", "response_start_ms",
          "response_read_ms", "transaction_ms", "metric_status"})
        EXPECT_FALSE(a.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(a.value("request_write_ms"), "-1.0");
}

// The input is out of order and names Wi-Fi twice, yet the text lists each kind once in a fixed
// order, so equal paths give equal text. A default path has no interfaces and gives an empty list.
TEST(NetworkPathAttributes, InterfacesInFixedOrder)
{
    NetworkPath path;
    path.status = NetworkPathStatus::Satisfied;
    path.expensive = true;
    path.interfaces = {NetworkInterfaceKind::Other, NetworkInterfaceKind::Wifi,
                       NetworkInterfaceKind::Ethernet, NetworkInterfaceKind::Wifi};
    const DiagnosticAttributes a = pathAttributes(path);
    EXPECT_EQ(a.value("path_status"), "satisfied");
    EXPECT_EQ(a.value("path_expensive"), "1");
    EXPECT_EQ(a.value("path_constrained"), "0");
    EXPECT_EQ(a.value("path_interfaces"), "wifi,ethernet,other");
    EXPECT_EQ(pathAttributes(NetworkPath {}).value("path_interfaces"), "");
    EXPECT_EQ(pathAttributes(NetworkPath {}).value("path_status"), "requiresConnection");
}

// On a clash the value already in the base stays, so merging route or path attributes cannot
// overwrite what the request itself has set. New keys are added.
TEST(NetworkAttributeMerge, ExistingKeysWin)
{
    DiagnosticAttributes base {{"stage", "account"}};
    mergeKeepingExisting(base, {{"stage", "other"}, {"api_route", "primary"}});
    EXPECT_EQ(base.value("stage"), "account");
    EXPECT_EQ(base.value("api_route"), "primary");
}

// The query is dropped, so its values do not end up in diagnostics. A URL without a path counts as
// the root, while a missing URL gives a word that cannot be mistaken for a path.
TEST(NetworkEndpointPath, FallbacksForEmptyPathAndNoURL)
{
    EXPECT_EQ(endpointPath(HttpRequest(QUrl("https://h.example/api/x?y=1"))), "/api/x");
    EXPECT_EQ(endpointPath(HttpRequest(QUrl("https://h.example"))), "/");
    EXPECT_EQ(endpointPath(HttpRequest()), "unknown");
}

} // namespace

#pragma once

#include "platform/HttpTypes.h"

#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace velliper {

// The URL-loading code of a body file that could not be written.
inline constexpr qint64 kURLErrorCannotWriteToFile = -3003;
// The URL-loading code of a body longer than the send allowed.
inline constexpr qint64 kURLErrorDataLengthExceedsMaximum = -1103;

// Settings of one HTTP session: the requests sent through one session share its connections,
// DNS answers and TLS sessions.
struct HttpSessionConfiguration
{
    // Idle limit of a request whose own time-out is 0 or less.
    Seconds timeoutIntervalForRequest {60.0};
    // Limit on a whole send, redirects included, unless the send gives its own hard limit.
    Seconds timeoutIntervalForResource {7 * 24 * 3600.0};
    // Extra certificate authorities (PEM) trusted besides the system's; empty for none.
    QString additionalCaCertificatesFile;
    int maximumRedirects = 16;
};

struct HttpSendOptions
{
    // Wall-clock limit of the whole send; the session's resource limit when absent.
    std::optional<Seconds> hardTimeout;
    // The body goes into this file (created, or emptied at each response of a redirect chain)
    // instead of HttpResult::body, so that a large download is never held in memory. A file that
    // cannot be written fails the send with kURLErrorCannotWriteToFile.
    QString bodyFile {};
    // The send stops and fails with kURLErrorDataLengthExceedsMaximum as soon as the body
    // of a response grows past this many bytes, so that a server cannot fill the disk.
    std::optional<qint64> maximumBodyBytes {};
};

// A blocking, thread-safe HTTP client session. No proxy is ever used and TLS peers are always
// verified. Failures are thrown as velliper::URLError with the URL-loading codes
// (URLErrorCode); an HTTP error status is a response, not a failure.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;

    // Sends `request` and waits for the whole answer. `metrics`, when given, receives what was
    // observed of the send whether it succeeded or failed. A stop request through `stop`
    // cancels the send (URLErrorCode::cancelled).
    virtual HttpResult send(const HttpRequest& request, const HttpSendOptions& options = {},
                            std::stop_token stop = {}, HttpTaskMetrics* metrics = nullptr)
        = 0;
};

// The platform's session implementation (libcurl).
std::shared_ptr<HttpTransport> makeHttpSession(const HttpSessionConfiguration& configuration);

} // namespace velliper

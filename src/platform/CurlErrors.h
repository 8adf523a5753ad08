#pragma once

#include <QtGlobal>

#include <exception>

namespace velliper {

namespace URLErrorCode {
// A redirect from https to plain http, which the transport never follows.
inline constexpr qint64 appTransportSecurityRequiresSecureConnection = -1022;
} // namespace URLErrorCode

// A transport failure that no URL-loading code names.
inline constexpr qint64 kURLErrorUnknown = -1;

// The domain of the libcurl result code carried as the underlying error of a transport failure.
inline constexpr char16_t kCurlErrorDomain[] = u"libcurl";

// URL-loading error code of a libcurl result (and the socket error behind it, when known).
// The one table that maps transport failures for the whole application.
qint64 urlErrorCodeForCurlResult(int curlCode, long osErrno = 0, long tlsVerifyResult = 0);

// A libcurl result as the underlying error of a transport failure (domain kCurlErrorDomain).
std::exception_ptr curlUnderlying(int curlCode);

} // namespace velliper

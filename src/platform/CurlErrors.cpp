/*
 * Translates libcurl failures into the application's URL error codes and wraps the raw result as
 * an underlying error. The translation first looks at the socket error or certificate verdict,
 * where one curl code covers several cases, and then falls back to a table keyed by the curl code
 * alone. CurlHttpSession uses both functions together when a transfer fails.
 */
#include "platform/CurlErrors.h"

#include "foundation/Error.h"

#include <QString>

#include <cerrno>
#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace velliper {

namespace {

struct CurlErrorMapping
{
    CURLcode curl;
    qint64 url;
};

// Transport failures in the numbering that every layer above compares.
constexpr CurlErrorMapping kCurlErrorTable[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, URLErrorCode::unsupportedURL},
    {CURLE_URL_MALFORMAT, URLErrorCode::badURL},
    {CURLE_COULDNT_RESOLVE_PROXY, URLErrorCode::cannotFindHost},
    {CURLE_COULDNT_RESOLVE_HOST, URLErrorCode::cannotFindHost},
    {CURLE_COULDNT_CONNECT, URLErrorCode::cannotConnectToHost},
    {CURLE_QUIC_CONNECT_ERROR, URLErrorCode::cannotConnectToHost},
    {CURLE_OPERATION_TIMEDOUT, URLErrorCode::timedOut},
    {CURLE_SEND_ERROR, URLErrorCode::networkConnectionLost},
    {CURLE_RECV_ERROR, URLErrorCode::networkConnectionLost},
    {CURLE_GOT_NOTHING, URLErrorCode::networkConnectionLost},
    {CURLE_PARTIAL_FILE, URLErrorCode::networkConnectionLost},
    {CURLE_HTTP2, URLErrorCode::networkConnectionLost},
    {CURLE_HTTP2_STREAM, URLErrorCode::networkConnectionLost},
    {CURLE_HTTP3, URLErrorCode::networkConnectionLost},
    {CURLE_WEIRD_SERVER_REPLY, URLErrorCode::badServerResponse},
    {CURLE_BAD_CONTENT_ENCODING, URLErrorCode::cannotDecodeContentData},
    {CURLE_TOO_MANY_REDIRECTS, URLErrorCode::httpTooManyRedirects},
    {CURLE_SSL_CONNECT_ERROR, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_CIPHER, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_CACERT_BADFILE, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_CRL_BADFILE, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_SHUTDOWN_FAILED, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_CERTPROBLEM, URLErrorCode::clientCertificateRejected},
    {CURLE_PEER_FAILED_VERIFICATION, URLErrorCode::serverCertificateUntrusted},
    {CURLE_SSL_ISSUER_ERROR, URLErrorCode::serverCertificateUntrusted},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, URLErrorCode::serverCertificateUntrusted},
    {CURLE_SSL_INVALIDCERTSTATUS, URLErrorCode::serverCertificateUntrusted},
    {CURLE_ABORTED_BY_CALLBACK, URLErrorCode::cancelled},
};

} // namespace

qint64 urlErrorCodeForCurlResult(int curlCode, long osErrno, long tlsVerifyResult)
{
    // The parameter is a plain int so that the header needs no curl include.
    const auto code = CURLcode(curlCode);
    // An unreachable or downed network is told apart from a host that refuses: ENETUNREACH returns
    // here, while ECONNREFUSED falls through to the table's cannotConnectToHost.
    if (code == CURLE_COULDNT_CONNECT && (osErrno == ENETUNREACH || osErrno == ENETDOWN))
        return URLErrorCode::notConnectedToInternet;
    // Only the two date verdicts get their own codes; other verdicts, such as a self-signed
    // certificate, reach the table and become serverCertificateUntrusted. These checks must
    // precede the loop, which would return first.
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
        if (tlsVerifyResult == X509_V_ERR_CERT_HAS_EXPIRED)
            return URLErrorCode::serverCertificateHasBadDate;
        if (tlsVerifyResult == X509_V_ERR_CERT_NOT_YET_VALID)
            return URLErrorCode::serverCertificateNotYetValid;
    }
    for (const auto& entry : kCurlErrorTable) {
        if (entry.curl == code)
            return entry.url;
    }
    // Reached for results without a table row, CURLE_OK included, so callers should pass failures
    // only.
    return kURLErrorUnknown;
}

std::exception_ptr curlUnderlying(int curlCode)
{
    // Builds the exception without throwing it, so the worker thread can attach it to another
    // error.
    return std::make_exception_ptr(
        Error(QString::fromUtf16(kCurlErrorDomain), qint64(curlCode),
              QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode)))));
}

} // namespace velliper

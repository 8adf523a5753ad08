/*
 * Turns the figures curl keeps for one hop of a transfer into a transaction record with absolute
 * times. curl counts its phases in microseconds from the start of the hop, so they are added to
 * the transfer's own start time. A phase still at zero counts as not reached and leaves its fields
 * unset, so a failed hop is described as far as it got. The end of sending and the TLS details
 * come from the transfer object instead.
 */
#include "platform/CurlTransfer.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

using Transfer = CurlHttpSession::Transfer;

namespace {

std::optional<QString> alpnName(long httpVersion)
{
    switch (httpVersion) {
    case CURL_HTTP_VERSION_1_0:
        return u"http/1.0"_s;
    case CURL_HTTP_VERSION_1_1:
        return u"http/1.1"_s;
    case CURL_HTTP_VERSION_2_0:
        return u"h2"_s;
    case CURL_HTTP_VERSION_3:
        return u"h3"_s;
    default:
        return std::nullopt;
    }
}

} // namespace

HttpTransactionMetrics curlHopMetrics(Transfer& t, bool completed)
{
    t.captureTls();
    CURL* easy = t.easy.get();
    curl_off_t lookup = 0, connect = 0, secure = 0, pretransfer = 0, firstByte = 0, total = 0;
    long newConnections = 0, localPort = 0, remotePort = 0, httpVersion = 0, status = 0;
    curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secure);
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remotePort);
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &httpVersion);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    const double start = t.hopStart;
    // With a hop start of 100.0, a phase at 250000 microseconds becomes 100.25.
    const auto at = [start](curl_off_t micros) { return start + double(micros) / 1e6; };

    HttpTransactionMetrics m;
    m.fetchStart = start;
    // The remote port shows that a connection existed. Without this test a hop that failed in the
    // name lookup, which opens no connection either, would count as reuse.
    const bool connected = remotePort > 0;
    m.reusedConnection = connected && newConnections == 0;
    if (!m.reusedConnection) {
        if (lookup > 0) {
            m.domainLookupStart = start;
            m.domainLookupEnd = at(lookup);
        }
        if (connect > 0) {
            m.connectStart = at(lookup);
            // As on the original platform, the connection ends after its TLS handshake.
            m.connectEnd = at(secure > 0 ? secure : connect);
            if (secure > 0) {
                m.secureConnectionStart = at(connect);
                m.secureConnectionEnd = at(secure);
            }
        }
    }
    if (pretransfer > 0) {
        m.requestStart = at(pretransfer);
        if (t.requestEndTime)
            m.requestEnd = std::max(*m.requestStart, *t.requestEndTime);
    }
    // If requestStart is 10.2, requestEnd 10.5 and responseStart 10.4, requestEnd moves back to
    // 10.4; it is never moved before requestStart. requestEnd is only set together with
    // requestStart, so both can be dereferenced here.
    if (firstByte > 0 && status > 0) {
        m.responseStart = at(firstByte);
        // The send time is our own observation, curl's times are its own: keep them in order.
        if (m.requestEnd && *m.requestEnd > *m.responseStart)
            m.requestEnd = std::max(*m.requestStart, *m.responseStart);
    }
    // An unfinished hop has a total time too, but no end of response to report.
    if (completed && total > 0)
        m.responseEnd = at(total);
    m.networkProtocolName = status > 0 ? alpnName(httpVersion) : std::nullopt;
    if (connected && localPort > 0)
        m.localPort = int(localPort);
    if (connected)
        m.remotePort = int(remotePort);
    m.tlsProtocolVersion = t.tlsVersion;
    m.tlsCipherSuite = t.tlsCipher;
    if (status > 0)
        m.responseStatusCode = int(status);
    return m;
}

} // namespace velliper

#include "platform/CurlHttpSession.h"

#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <unordered_map>

using namespace Qt::StringLiterals;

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

constexpr qint64 kURLErrorUnknown = -1;

void initializeCurlOnce()
{
    static const bool initialized = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialized;
}

bool isSupportedScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

// A header that would smuggle a line break into the request is dropped, never sent.
bool isSafeHeaderText(const QString& text)
{
    return !text.contains(u'\r') && !text.contains(u'\n') && !text.contains(QChar(0));
}

std::exception_ptr curlUnderlying(CURLcode code)
{
    return std::make_exception_ptr(Error(QString::fromUtf16(kCurlErrorDomain), qint64(code),
                                         QString::fromUtf8(curl_easy_strerror(code))));
}

} // namespace

qint64 urlErrorCodeForCurlResult(int curlCode, long osErrno, long tlsVerifyResult)
{
    const auto code = CURLcode(curlCode);
    if (code == CURLE_COULDNT_CONNECT && (osErrno == ENETUNREACH || osErrno == ENETDOWN))
        return URLErrorCode::notConnectedToInternet;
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
    return kURLErrorUnknown;
}

// ---- one transfer ---------------------------------------------------------------------------

struct CurlHttpSession::Transfer
{
    // Set by the caller before submission.
    HttpRequest request; // the current hop's request
    double idleTimeout = 60.0;
    double hardDeadline = 0.0;
    std::atomic<bool> cancelRequested {false};

    // Worker thread only.
    UniqueHandle<CURL, curl_easy_cleanup> easy;
    UniqueHandle<curl_slist, curl_slist_free_all> headerList;
    QByteArray body;
    QByteArray method;
    QByteArray urlBytes;
    QByteArray responseBody;
    QString bodyFilePath; // set by the caller; the body goes there instead of responseBody
    std::unique_ptr<QFile> bodyFile;
    bool bodyFileFailed = false;
    HttpResponse response;
    int hops = 0;
    double hopStart = 0.0;
    double lastActivity = 0.0;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    std::optional<double> requestEndTime;
    bool tlsCaptured = false;
    std::optional<int> tlsVersion;
    std::optional<int> tlsCipher;
    bool attached = false;
    HttpTaskMetrics metrics;

    // Completion, handed over under `mutex`.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;

    void noteActivity() { lastActivity = uptimeSeconds(); }

    void captureTls()
    {
        if (tlsCaptured || !easy)
            return;
        const curl_tlssessioninfo* info = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info
            || info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
            return;
        auto* ssl = static_cast<SSL*>(info->internals);
        if (!SSL_is_init_finished(ssl))
            return;
        tlsCaptured = true;
        tlsVersion = SSL_version(ssl);
        if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl))
            tlsCipher = int(SSL_CIPHER_get_protocol_id(cipher));
    }
};

namespace {

using Transfer = CurlHttpSession::Transfer;

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    transfer->noteActivity();
    if (transfer->bodyFile) {
        const qint64 length = qint64(size * count);
        if (transfer->bodyFile->write(data, length) != length) {
            transfer->bodyFileFailed = true;
            return 0; // curl ends the transfer with a write error
        }
        return size * count;
    }
    transfer->responseBody.append(data, qsizetype(size * count));
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    transfer->noteActivity();
    transfer->captureTls();
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response begins (an interim 1xx answer is replaced by the final one).
        transfer->response.headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        transfer->response.statusCode = parts.size() > 1 ? parts[1].toInt() : 0;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        transfer->response.headers.append({QString::fromLatin1(line.left(colon).trimmed()),
                                           QString::fromLatin1(line.mid(colon + 1).trimmed())});
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
        transfer->lastDownloaded = downloaded;
        transfer->lastUploaded = uploaded;
        transfer->noteActivity();
    }
    transfer->captureTls();
    return 0;
}

int onDebug(CURL*, curl_infotype type, char*, size_t, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        const double now = uptimeSeconds();
        transfer->requestEndTime = now;
        transfer->lastActivity = now;
    }
    return 0;
}

// curl_slist_append leaves the list as it was when it fails.
void appendHeader(UniqueHandle<curl_slist, curl_slist_free_all>& list, const QByteArray& line)
{
    if (curl_slist* grown = curl_slist_append(list.get(), line.constData())) {
        static_cast<void>(list.release());
        list.reset(grown);
    }
}

QByteArray headerLine(const QString& name, const QString& value)
{
    // "Name;" sends an empty value; "Name:" would remove the header.
    if (value.isEmpty())
        return name.toLatin1() + ';';
    return name.toLatin1() + ": " + value.toUtf8();
}

// Applies the options of the current hop to a freshly reset easy handle.
void configureHop(Transfer& t, CURLSH* share, const QByteArray& caFile)
{
    CURL* easy = t.easy.get();
    curl_easy_reset(easy);
    t.urlBytes = t.request.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, t.urlBytes.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Never a proxy, whatever the environment says.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed hop by hop
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);

    t.headerList.reset();
    bool hasExpect = false;
    bool hasContentType = false;
    for (const auto& [name, value] : t.request.headers) {
        if (name.isEmpty() || !isSafeHeaderText(name) || !isSafeHeaderText(value)
            || name.contains(u':')) {
            qCWarning(lcNetwork()) << "[Network] header.dropped reason=unsafe";
            continue;
        }
        if (name.compare(u"Expect", Qt::CaseInsensitive) == 0)
            hasExpect = true;
        if (name.compare(u"Content-Type", Qt::CaseInsensitive) == 0)
            hasContentType = true;
        appendHeader(t.headerList, headerLine(name, value));
    }
    if (!hasExpect) // no "100-continue" round trip before a body
        appendHeader(t.headerList, "Expect:");
    // A POST without a body would otherwise get curl's form content type.
    if (!hasContentType && !t.request.body)
        appendHeader(t.headerList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList.get());

    t.method = t.request.httpMethod().toUpper().toLatin1();
    if (t.request.body) {
        t.body = *t.request.body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.constData());
        if (t.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.constData());
    } else if (t.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (t.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.method == "POST") {
        t.body.clear();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.constData());
    }

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    // The debug hook only timestamps outgoing data; nothing of it is kept or logged.
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

    t.responseBody.clear();
    if (!t.bodyFilePath.isEmpty()) {
        // Each response of a redirect chain starts the file afresh.
        t.bodyFile = std::make_unique<QFile>(t.bodyFilePath);
        if (!t.bodyFile->open(QIODevice::WriteOnly | QIODevice::Truncate))
            t.bodyFileFailed = true;
    }
    t.response = HttpResponse {};
    t.response.url = t.request.url;
    t.hopStart = uptimeSeconds();
    t.lastActivity = t.hopStart;
    t.lastDownloaded = 0;
    t.lastUploaded = 0;
    t.requestEndTime.reset();
    t.tlsCaptured = false;
    t.tlsVersion.reset();
    t.tlsCipher.reset();
}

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

// What curl observed of the hop that just ended; `completed` when the whole answer arrived.
HttpTransactionMetrics hopMetrics(Transfer& t, bool completed)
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
    const auto at = [start](curl_off_t micros) { return start + double(micros) / 1e6; };

    HttpTransactionMetrics m;
    m.fetchStart = start;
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
    if (firstByte > 0 && status > 0) {
        m.responseStart = at(firstByte);
        // The send time is our own observation, curl's times are its own: keep them in order.
        if (m.requestEnd && *m.requestEnd > *m.responseStart)
            m.requestEnd = std::max(*m.requestStart, *m.responseStart);
    }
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

bool isRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request of the next hop, as browsers and the original platform follow a redirect.
HttpRequest redirectedRequest(const HttpRequest& previous, const QUrl& target, long status)
{
    HttpRequest next = previous;
    next.url = target;
    const QString method = previous.httpMethod().toUpper();
    if ((status == 303 && method != u"HEAD")
        || ((status == 301 || status == 302) && method == u"POST")) {
        next.method = u"GET"_s;
        next.body.reset();
        next.removeHeader(u"Content-Type"_s);
        next.removeHeader(u"Content-Length"_s);
    }
    // Credentials stay with the origin they were meant for.
    if (!sameOrigin(previous.url, target))
        next.removeHeader(u"Authorization"_s);
    return next;
}

// Why a hop must not be followed: a body (a password, a refresh token) re-sent to another origin,
// or anything leaving TLS for plain HTTP.
std::optional<qint64> refusedRedirect(const HttpRequest& previous, const HttpRequest& next)
{
    if (previous.url.scheme().compare(u"https", Qt::CaseInsensitive) == 0
        && next.url.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        return URLErrorCode::appTransportSecurityRequiresSecureConnection;
    if (next.body && !sameOrigin(previous.url, next.url))
        return URLErrorCode::badServerResponse;
    return std::nullopt;
}

} // namespace

// ---- session --------------------------------------------------------------------------------

CurlHttpSession::CurlHttpSession(HttpSessionConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_caFile(QFile::encodeName(m_configuration.additionalCaCertificatesFile))
{
    initializeCurlOnce();
    m_share.reset(curl_share_init());
    m_multi.reset(curl_multi_init());
    // The share is only ever used from the worker thread, so it needs no lock callbacks.
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // A plain thread, not an executor: run() blocks in curl's poll for the session's whole life
    // and needs no event loop, and a session may outlive the QCoreApplication an executor needs.
    m_worker = std::thread([this] { run(); });
    pthread_setname_np(m_worker.native_handle(), "velliper-http");
}

CurlHttpSession::~CurlHttpSession()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_worker.join(); // run() ends every transfer before it returns
}

void CurlHttpSession::wake()
{
    curl_multi_wakeup(m_multi.get());
}

HttpResult CurlHttpSession::send(const HttpRequest& request, const HttpSendOptions& options,
                                 std::stop_token stop, HttpTaskMetrics* metrics)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->request = request;
    transfer->bodyFilePath = options.bodyFile;
    transfer->metrics.taskStart = uptimeSeconds();
    transfer->idleTimeout = request.timeoutInterval > 0 ? request.timeoutInterval
                                                        : m_configuration.timeoutIntervalForRequest;
    const double hardLimit
        = options.hardTimeout.value_or(m_configuration.timeoutIntervalForResource);
    transfer->hardDeadline = transfer->metrics.taskStart + std::max(0.0, hardLimit);

    const auto failEarly = [&](qint64 code) -> HttpResult {
        transfer->metrics.taskEnd = uptimeSeconds();
        if (metrics)
            *metrics = transfer->metrics;
        throw URLError(code);
    };
    if (!request.url.isValid() || request.url.isEmpty())
        return failEarly(URLErrorCode::badURL);
    if (!isSupportedScheme(request.url))
        return failEarly(URLErrorCode::unsupportedURL);
    if (request.url.host().isEmpty())
        return failEarly(URLErrorCode::badURL);
    if (stop.stop_requested())
        return failEarly(URLErrorCode::cancelled);

    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return failEarly(URLErrorCode::cancelled);
        m_submitted.push_back(transfer);
    }
    wake();
    {
        std::stop_callback onStop(stop, [this, transfer] {
            transfer->cancelRequested.store(true);
            wake();
        });
        std::unique_lock lock(transfer->mutex);
        transfer->finished.wait(lock, [&] { return transfer->done; });
    }
    if (metrics)
        *metrics = transfer->metrics;
    if (transfer->error)
        std::rethrow_exception(transfer->error);
    return HttpResult {std::move(transfer->responseBody), std::move(transfer->response)};
}

void CurlHttpSession::run()
{
    CURLM* multi = m_multi.get();
    CURLSH* share = m_share.get();
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active;

    const auto complete = [&](const std::shared_ptr<Transfer>& t, std::exception_ptr error) {
        if (t->attached) {
            curl_multi_remove_handle(multi, t->easy.get());
            t->attached = false;
        }
        // Every curl call stays on this thread: the easy handle refers to the share.
        t->easy.reset();
        t->metrics.taskEnd = uptimeSeconds();
        active.erase(t.get());
        std::lock_guard lock(t->mutex);
        t->error = std::move(error);
        t->done = true;
        t->finished.notify_all();
    };
    const auto fail = [&](const std::shared_ptr<Transfer>& t, qint64 code,
                          std::exception_ptr underlying = nullptr) {
        if (t->attached)
            t->metrics.transactions.append(hopMetrics(*t, false));
        complete(t, std::make_exception_ptr(URLError(code, QString(), std::move(underlying))));
    };
    const auto startHop = [&](const std::shared_ptr<Transfer>& t) {
        configureHop(*t, share, m_caFile);
        if (curl_multi_add_handle(multi, t->easy.get()) != CURLM_OK) {
            fail(t, kURLErrorUnknown);
            return;
        }
        t->attached = true;
    };

    for (;;) {
        std::deque<std::shared_ptr<Transfer>> submitted;
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            submitted.swap(m_submitted);
            stopping = m_stopping;
        }
        for (auto& t : submitted) {
            t->easy.reset(curl_easy_init());
            if (!t->easy) {
                complete(t, std::make_exception_ptr(URLError(kURLErrorUnknown)));
                continue;
            }
            active.emplace(t.get(), t);
            startHop(t);
        }
        if (stopping) {
            while (!active.empty()) {
                const std::shared_ptr<Transfer> t = active.begin()->second;
                fail(t, URLErrorCode::cancelled);
            }
            return;
        }

        int running = 0;
        curl_multi_perform(multi, &running);

        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            char* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            auto found = active.find(reinterpret_cast<Transfer*>(raw));
            if (found == active.end())
                continue;
            const std::shared_ptr<Transfer> t = found->second;
            const CURLcode result = message->data.result;
            if (t->bodyFile && !t->bodyFile->flush())
                t->bodyFileFailed = true;
            t->bodyFile.reset();
            if (t->bodyFileFailed) {
                fail(t, kURLErrorCannotWriteToFile);
                continue;
            }
            if (result != CURLE_OK) {
                long osErrno = 0, verify = 0;
                curl_easy_getinfo(t->easy.get(), CURLINFO_OS_ERRNO, &osErrno);
                curl_easy_getinfo(t->easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify);
                fail(t, urlErrorCodeForCurlResult(result, osErrno, verify), curlUnderlying(result));
                continue;
            }
            t->metrics.transactions.append(hopMetrics(*t, true));
            long status = 0;
            curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            const char* location = nullptr;
            curl_easy_getinfo(t->easy.get(), CURLINFO_REDIRECT_URL, &location);
            const QUrl target = location ? QUrl::fromEncoded(location) : QUrl();
            if (isRedirectStatus(status) && target.isValid() && isSupportedScheme(target)) {
                if (t->hops >= m_configuration.maximumRedirects) {
                    complete(t,
                             std::make_exception_ptr(URLError(URLErrorCode::httpTooManyRedirects)));
                    continue;
                }
                HttpRequest next = redirectedRequest(t->request, target, status);
                if (const auto refusal = refusedRedirect(t->request, next)) {
                    qCWarning(lcNetwork())
                        << "[Network] redirect.refused status=" << status << "code=" << *refusal;
                    complete(t, std::make_exception_ptr(URLError(*refusal)));
                    continue;
                }
                ++t->hops;
                curl_multi_remove_handle(multi, t->easy.get());
                t->attached = false;
                t->request = std::move(next);
                startHop(t);
                continue;
            }
            t->response.statusCode = int(status);
            complete(t, nullptr);
        }

        // Cancellation and both time-outs are decided here, between two runs of the transfers.
        const double now = uptimeSeconds();
        double nextDeadline = now + 1.0;
        for (auto it = active.begin(); it != active.end();) {
            const std::shared_ptr<Transfer> t = (it++)->second;
            if (t->cancelRequested.load()) {
                fail(t, URLErrorCode::cancelled);
            } else if (now >= t->hardDeadline || now - t->lastActivity >= t->idleTimeout) {
                fail(t, URLErrorCode::timedOut);
            } else {
                nextDeadline
                    = std::min({nextDeadline, t->hardDeadline, t->lastActivity + t->idleTimeout});
            }
        }
        long curlTimeout = -1;
        curl_multi_timeout(multi, &curlTimeout);
        int waitMs = int(std::ceil(std::max(0.0, nextDeadline - now) * 1000.0));
        if (curlTimeout >= 0)
            waitMs = std::min(waitMs, int(curlTimeout));
        curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr);
    }
}

std::shared_ptr<HttpTransport> makeHttpSession(const HttpSessionConfiguration& configuration)
{
    return std::make_shared<CurlHttpSession>(configuration);
}

} // namespace velliper

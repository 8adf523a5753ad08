/*
 * Prepares an easy handle for one hop of a request and receives what curl reports while it runs.
 * configureCurlHop() resets the handle, applies the request and clears the per-response state,
 * then registers callbacks that all get the same Transfer. Those callbacks collect headers and
 * body, enforce the size limit and refresh lastActivity, from which the session's loop judges
 * idleness. They run inside curl on the worker thread, so they touch the transfer without locking
 * and report failure through flags rather than exceptions.
 */
#include "platform/CurlTransfer.h"

#include "foundation/Logging.h"

using namespace Qt::StringLiterals;

namespace velliper {

using Transfer = CurlHttpSession::Transfer;

namespace {

// A header that would smuggle a line break into the request is dropped, never sent.
bool isSafeHeaderText(const QString& text)
{
    // A zero character matters as well: the line is passed to curl as a C string and would end
    // there.
    return !text.contains(u'\r') && !text.contains(u'\n') && !text.contains(QChar(0));
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    transfer->noteActivity();
    // Curl delivers decoded data, so the limit applies to the decompressed size. With a limit of
    // 1000, a total of 1000 passes and 1001 fails, and the chunk that crosses it is not stored.
    transfer->bodyBytes += qint64(size * count);
    if (transfer->maximumBodyBytes && transfer->bodyBytes > *transfer->maximumBodyBytes) {
        transfer->bodyTooLarge = true;
        return 0; // curl ends the transfer with a write error
    }
    if (transfer->bodyFile) {
        const qint64 length = qint64(size * count);
        // A short write counts as failure, as does the -1 of a file that did not open.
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
    // Curl passes one complete header line per call; trimming removes its line ending.
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response begins (an interim 1xx answer is replaced by the final one).
        transfer->response.headers.clear();
        // "HTTP/1.1 200 OK" splits so that parts[1] is "200"; a missing or non-numeric status
        // gives 0.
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
    // Curl calls this regularly even when nothing moves, so only changed counters count as
    // activity; otherwise a stalled transfer would never become idle.
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
        transfer->lastDownloaded = downloaded;
        transfer->lastUploaded = uploaded;
        transfer->noteActivity();
    }
    transfer->captureTls();
    // Nonzero would abort the transfer; cancellation is left to the session's loop.
    return 0;
}

int onDebug(CURL*, curl_infotype type, char*, size_t, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        const double now = uptimeSeconds();
        // Overwritten with every piece sent, so the last one marks the end of the request.
        transfer->requestEndTime = now;
        transfer->lastActivity = now;
    }
    return 0;
}

// curl_slist_append leaves the list as it was when it fails.
void appendHeader(UniqueHandle<curl_slist, curl_slist_free_all>& list, const QByteArray& line)
{
    if (curl_slist* grown = curl_slist_append(list.get(), line.constData())) {
        // The grown list normally has the same head as the old one, so ownership is given up
        // first; a plain reset would free the nodes it is about to keep.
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

} // namespace

void configureCurlHop(Transfer& t, CURLSH* share, const QByteArray& caFile)
{
    CURL* easy = t.easy.get();
    // Drops the previous hop's options, and with them the pointers to buffers replaced below, but
    // keeps the handle reusable.
    curl_easy_reset(easy);
    t.urlBytes = t.request.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, t.urlBytes.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    // Stops curl from using signals, which are unsuitable in a process with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Never a proxy, whatever the environment says.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    // An empty string offers every encoding this curl supports and turns on automatic decoding.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed hop by hop
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // run() finds the transfer again through this pointer, so the object must not move while
    // attached.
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
        // Curl does not copy POSTFIELDS, so the bytes live in the transfer until the hop ends.
        t.body = *t.request.body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.constData());
        // POSTFIELDS implies POST; a PUT or PATCH with a body only replaces the verb.
        if (t.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.constData());
    } else if (t.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (t.method == "HEAD") {
        // Tells curl not to wait for a body, which merely renaming the method would not do.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.method == "POST") {
        t.body.clear();
        // An explicit zero length sends an empty body instead of leaving curl to read one from
        // elsewhere.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.constData());
    }

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    // Progress reporting is off by default, and onProgress would not be called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    // The debug hook only timestamps outgoing data; nothing of it is kept or logged.
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t);
    // Without verbose mode curl does not call the debug hook.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

    t.responseBody.clear();
    t.bodyBytes = 0;
    if (!t.bodyFilePath.isEmpty()) {
        // Each response of a redirect chain starts the file afresh.
        t.bodyFile = std::make_unique<QFile>(t.bodyFilePath);
        // Only recorded here; run() reports it as a file error once curl finishes the hop.
        if (!t.bodyFile->open(QIODevice::WriteOnly | QIODevice::Truncate))
            t.bodyFileFailed = true;
    }
    t.response = HttpResponse {};
    t.response.url = t.request.url;
    t.hopStart = uptimeSeconds();
    // Each hop gets a full idle period, while hardDeadline carries on across the chain.
    t.lastActivity = t.hopStart;
    t.lastDownloaded = 0;
    t.lastUploaded = 0;
    t.requestEndTime.reset();
    // The next hop may use another connection, so its TLS details are captured anew.
    t.tlsCaptured = false;
    t.tlsVersion.reset();
    t.tlsCipher.reset();
}

} // namespace velliper

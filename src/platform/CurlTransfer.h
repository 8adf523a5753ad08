#pragma once

#include "foundation/Clock.h"
#include "foundation/UniqueHandle.h"
#include "platform/CurlHttpSession.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <optional>

namespace velliper {

// One request of a session, its redirects included: what the caller hands over, what the
// session's thread keeps while it runs, and the outcome handed back.
struct CurlHttpSession::Transfer
{
    // Set by the caller before submission.
    HttpRequest request; // the current hop's request
    Seconds idleTimeout {60.0};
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
    std::optional<qint64> maximumBodyBytes; // set by the caller
    qint64 bodyBytes = 0; // of the current response
    bool bodyTooLarge = false;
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

// Applies the options of the transfer's current hop to its freshly reset easy handle.
void configureCurlHop(CurlHttpSession::Transfer& transfer, CURLSH* share, const QByteArray& caFile);

// What curl observed of the hop that just ended; `completed` when the whole answer arrived.
HttpTransactionMetrics curlHopMetrics(CurlHttpSession::Transfer& transfer, bool completed);

} // namespace velliper

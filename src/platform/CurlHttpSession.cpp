/*
 * Runs HTTP requests for blocking callers on one worker thread that owns all curl activity. send()
 * queues a shared Transfer under m_mutex, wakes the worker and sleeps on the transfer's own
 * condition variable. run() takes the queue, drives the transfers, follows redirects one hop at a
 * time, applies cancellation and time-outs, and publishes each outcome under the transfer's mutex.
 * The destructor raises m_stopping under the same mutex as the queue, which lets the worker end
 * every accepted transfer before it is joined.
 */
#include "platform/CurlHttpSession.h"

#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "platform/CurlTransfer.h"
#include "platform/HttpRedirects.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <curl/curl.h>
#include <limits>
#include <pthread.h>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

void initializeCurlOnce()
{
    // A function-local static is initialized once even when several threads construct sessions
    // together.
    static const bool initialized = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialized;
}

} // namespace

CurlHttpSession::CurlHttpSession(HttpSessionConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_caFile(QFile::encodeName(m_configuration.additionalCaCertificatesFile))
{
    // Global set-up and both handles must be ready before the worker starts, because run() reads
    // them at once.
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
    // Linux allows 15 characters for a thread name; this one has 13.
    pthread_setname_np(m_worker.native_handle(), "velliper-http");
}

CurlHttpSession::~CurlHttpSession()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // An idle worker sleeps in poll with practically no limit, so without this the join would
    // hang.
    wake();
    m_worker.join(); // run() ends every transfer before it returns
}

void CurlHttpSession::wake()
{
    // Callable from any thread, unlike other multi functions. A wake-up sent before the worker
    // enters poll is kept and makes that poll return at once.
    curl_multi_wakeup(m_multi.get());
}

HttpResult CurlHttpSession::send(const HttpRequest& request, const HttpSendOptions& options,
                                 std::stop_token stop, HttpTaskMetrics* metrics)
{
    // Shared by this caller, the worker and the stop callback, so it lives until the last of them
    // lets go.
    auto transfer = std::make_shared<Transfer>();
    transfer->request = request;
    transfer->bodyFilePath = options.bodyFile;
    transfer->maximumBodyBytes = options.maximumBodyBytes;
    transfer->metrics.taskStart = uptimeSeconds();
    // A zero or negative request time-out means "use the session's".
    transfer->idleTimeout = request.timeoutInterval > Seconds::zero()
        ? request.timeoutInterval
        : m_configuration.timeoutIntervalForRequest;
    const Seconds hardLimit
        = options.hardTimeout.value_or(m_configuration.timeoutIntervalForResource);
    // An absolute point on the uptime clock that covers all redirects. A negative limit counts as
    // 0, so the transfer expires at the worker's next check.
    transfer->hardDeadline = transfer->metrics.taskStart + std::max(0.0, hardLimit.count());

    // Always throws; the declared return type only lets the checks below write "return
    // failEarly(...)". Metrics are delivered here too, with start and end times but no
    // transactions.
    const auto failEarly = [&](qint64 code) -> HttpResult {
        transfer->metrics.taskEnd = uptimeSeconds();
        if (metrics)
            *metrics = transfer->metrics;
        throw URLError(code);
    };
    if (!request.url.isValid() || request.url.isEmpty())
        return failEarly(URLErrorCode::badURL);
    if (!isSupportedHttpScheme(request.url))
        return failEarly(URLErrorCode::unsupportedURL);
    if (request.url.host().isEmpty())
        return failEarly(URLErrorCode::badURL);
    if (stop.stop_requested())
        return failEarly(URLErrorCode::cancelled);

    {
        // Testing the flag and queueing under one lock leaves no gap: either the worker's last
        // swap takes this transfer, or the caller sees m_stopping.
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return failEarly(URLErrorCode::cancelled);
        m_submitted.push_back(transfer);
    }
    wake();
    {
        // Runs on the thread that requests the stop, or right here if that already happened. It
        // only sets a flag, and the worker ends the transfer, so this caller keeps waiting until
        // curl has let go of it.
        std::stop_callback onStop(stop, [this, transfer] {
            transfer->cancelRequested.store(true);
            wake();
        });
        std::unique_lock lock(transfer->mutex);
        // The predicate covers spurious wake-ups and a transfer that finished before the wait
        // began.
        transfer->finished.wait(lock, [&] { return transfer->done; });
    }
    // Copied before the rethrow so that failed requests report their metrics as well.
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
    // Keyed by the raw pointer that curl hands back as private data; the value keeps the transfer
    // alive while curl refers to it.
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active;

    // The one way a transfer ends. Callers must pass their own shared_ptr, not a reference into
    // the map, since the erase destroys the map's copy. Everything the sender reads is written
    // before done is set.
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
        // Must precede complete(), which destroys the easy handle the measurements come from. A
        // hop that was never attached has none.
        if (t->attached)
            t->metrics.transactions.append(curlHopMetrics(*t, false));
        complete(t, std::make_exception_ptr(URLError(code, QString(), std::move(underlying))));
    };
    const auto startHop = [&](const std::shared_ptr<Transfer>& t) {
        configureCurlHop(*t, share, m_caFile);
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
        // Checked after the new submissions were started, so those are cancelled too and no sender
        // stays blocked. Each fail() erases its entry, which ends the loop.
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
            // Copied now because the message becomes invalid once the handle is removed.
            const CURLcode result = message->data.result;
            // Buffered data may fail to reach the disk only at this point. The file is then closed
            // before the sender wakes or the next hop reopens it.
            if (t->bodyFile && !t->bodyFile->flush())
                t->bodyFileFailed = true;
            t->bodyFile.reset();
            // Both flags are tested before the curl result, which would show just a generic write
            // error for either.
            if (t->bodyTooLarge) {
                fail(t, kURLErrorDataLengthExceedsMaximum);
                continue;
            }
            if (t->bodyFileFailed) {
                fail(t, kURLErrorCannotWriteToFile);
                continue;
            }
            if (result != CURLE_OK) {
                long osErrno = 0, verify = 0;
                curl_easy_getinfo(t->easy.get(), CURLINFO_OS_ERRNO, &osErrno);
                curl_easy_getinfo(t->easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify);
                fail(t, urlErrorCodeForCurlResult(result, osErrno, verify),
                     curlUnderlying(int(result)));
                continue;
            }
            t->metrics.transactions.append(curlHopMetrics(*t, true));
            long status = 0;
            curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            const char* location = nullptr;
            curl_easy_getinfo(t->easy.get(), CURLINFO_REDIRECT_URL, &location);
            // The string belongs to the easy handle, so it is copied into a QUrl before the handle
            // is reused. A redirect status without a usable target is delivered as an ordinary
            // response.
            const QUrl target = location ? QUrl::fromEncoded(location) : QUrl();
            if (isRedirectStatus(status) && target.isValid() && isSupportedHttpScheme(target)) {
                // With a maximum of 5, five redirects are followed and the sixth fails.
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
                // The handle must leave the multi handle before it is reset and added again for
                // the next hop.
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
        // Wakes at least once a second while transfers are active.
        double nextDeadline = now + 1.0;
        for (auto it = active.begin(); it != active.end();) {
            // The iterator advances first because fail() erases the current entry.
            const std::shared_ptr<Transfer> t = (it++)->second;
            if (t->cancelRequested.load()) {
                fail(t, URLErrorCode::cancelled);
            } else if (now >= t->hardDeadline || now - t->lastActivity >= t->idleTimeout.count()) {
                fail(t, URLErrorCode::timedOut);
            } else {
                // If a deadline is 0.25 s away, the wait below becomes 250 ms.
                nextDeadline = std::min(
                    {nextDeadline, t->hardDeadline, t->lastActivity + t->idleTimeout.count()});
            }
        }
        // Curl's own timer may need service sooner; -1 means it has none.
        long curlTimeout = -1;
        curl_multi_timeout(multi, &curlTimeout);
        // With no transfer there is nothing to time out or cancel: sleep until wake().
        int waitMs = active.empty() ? std::numeric_limits<int>::max()
                                    : int(std::ceil(std::max(0.0, nextDeadline - now) * 1000.0));
        if (curlTimeout >= 0)
            waitMs = std::min(waitMs, int(curlTimeout));
        // The minimum of 1 ms keeps a zero time-out from spinning the loop.
        curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr);
    }
}

std::shared_ptr<HttpTransport> makeHttpSession(const HttpSessionConfiguration& configuration)
{
    return std::make_shared<CurlHttpSession>(configuration);
}

} // namespace velliper

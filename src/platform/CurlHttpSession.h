#pragma once

#include "foundation/UniqueHandle.h"
#include "platform/CurlErrors.h"
#include "platform/HttpTransport.h"

#include <QString>

#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace velliper {

// HttpTransport over libcurl. One thread ("velliper-http") drives every transfer of the
// session on one multi handle with one share handle, so connections, DNS answers and TLS sessions
// are shared by all requests of the session; callers block until their own transfer ends. The
// transfer set-up is CurlTransfer, the redirect rules HttpRedirects, the error table CurlErrors.
class CurlHttpSession final : public HttpTransport
{
public:
    explicit CurlHttpSession(HttpSessionConfiguration configuration);
    ~CurlHttpSession() override; // cancels transfers still running and waits for them

    HttpResult send(const HttpRequest& request, const HttpSendOptions& options = {},
                    std::stop_token stop = {}, HttpTaskMetrics* metrics = nullptr) override;

    const HttpSessionConfiguration& configuration() const { return m_configuration; }

    struct Transfer;

private:
    void run();
    void wake();

    HttpSessionConfiguration m_configuration;
    QByteArray m_caFile;

    // The share outlives the multi handle and every easy handle that refers to it.
    UniqueHandle<CURLSH, curl_share_cleanup> m_share;
    UniqueHandle<CURLM, curl_multi_cleanup> m_multi;

    std::mutex m_mutex;
    std::deque<std::shared_ptr<Transfer>> m_submitted;
    bool m_stopping = false;
    std::thread m_worker; // runs run() until the session stops
};

} // namespace velliper

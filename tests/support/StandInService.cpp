/*
 * Plays the cloud service in-process: scripted HTTP answers run on one thread per connection, and
 * WebSocket work is passed on to StandInWebSocketServer. An incoming request gets its headers
 * adjusted, is turned into a StandInRequest, logged, shown to the observer, matched against the
 * routes and then answered, delayed or cut off. The test's thread and the connection threads share
 * the log, routes and observer under one mutex; user callbacks run on copies outside it. Shutdown
 * has a mutex and condition of its own, so that delayed answers can be woken. Construction binds
 * and starts the HTTP side before the WebSocket side, and destruction must wake sleepers and end
 * sockets before it joins.
 */
#include "support/StandInService.h"

#include "support/StandInCertificates.h"
#include "support/StandInWebSocketServer.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <httplib.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace velliper::test {

namespace {

constexpr auto kStreamPath = "api/asr/stream";

// Which accepted TCP connection the current server thread is serving (one thread per connection).
thread_local int t_connectionIndex = -1;
// The request headers before the adjustments below; one request at a time per thread.
thread_local httplib::Headers t_headersAsReceived;

bool equalsIgnoringCase(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Returns the first match in list order. A missing header and one sent with an empty value both
// come back empty, so callers cannot tell them apart by content.
QByteArray firstHeader(const StandInHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return {};
}

// Routes and request filters share one spelling: no leading '/'.
QString routePath(const QString& path)
{
    // Strips a whole run of slashes, not just one: "/api/asr" and "//api/asr" both become
    // "api/asr".
    qsizetype start = 0;
    while (start < path.size() && path[start] == u'/')
        ++start;
    return path.mid(start);
}

// Builds the lookup key for both route maps, for example ("get", "/api/asr") becomes "GET
// api/asr". Registration and lookup must both go through here, or their keys stop matching.
QString routeKey(const QString& method, const QString& path)
{
    return method.toUpper() + u' ' + routePath(path);
}

// Guarantees a slash at both ends, so "v1" becomes "/v1/". Other code relies on this when it
// appends a route or the stream path without a separator and when it cuts the base path off a
// request path.
QString normalisedBasePath(QString path)
{
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    if (!path.endsWith(u'/'))
        path.append(u'/');
    return path;
}

// Gives the port of one end of a socket in host byte order. It returns -1 for descriptors that are
// not IPv4 sockets and, when the peer is asked for, for sockets that have none, such as a
// listening one.
int localPort(int fd, bool peer)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0 || address.sin_family != AF_INET)
        return -1;
    return ntohs(address.sin_port);
}

// The HTTP library hides the accepted sockets, so they are found by their ports. `shutdown`
// (not `close`) leaves the descriptor to its owner and only ends the conversation.
void shutdownServerSockets(int serverPort, int peerPort)
{
    // Walks the process's own descriptor list, which ties this helper to Linux. The descriptor of
    // the directory being read shows up in that list too and is skipped.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    const int folderFd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        bool isNumber = false;
        const int fd = QByteArray(entry->d_name).toInt(&isNumber);
        if (!isNumber || fd == folderFd)
            continue;
        // Having a peer rules out the listening socket. Requiring the server's port at the local
        // end rules out a client in the same process, whose socket for the same connection has the
        // two ports the other way round.
        const int peer = localPort(fd, true);
        if (peer < 0 || localPort(fd, false) != serverPort)
            continue;
        // A negative peerPort selects every connection of the server; otherwise only the
        // connection from that client port is ended.
        if (peerPort < 0 || peer == peerPort)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(folder);
}

// One thread per connection: a delayed answer must not hold up other connections, and the
// connection index is known for the thread's whole life.
class ConnectionThreads final : public httplib::TaskQueue
{
public:
    explicit ConnectionThreads(std::atomic<int>& nextIndex)
        : m_nextIndex(nextIndex)
    { }

    void enqueue(std::function<void()> work) override
    {
        // The index is taken here, before the new thread starts, so numbers follow the order of
        // the enqueue calls and not the order in which threads happen to be scheduled.
        const int index = m_nextIndex.fetch_add(1);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_mutex);
        // Reaps ended threads on each new connection, so a long test does not pile up thread
        // objects until shutdown.
        joinFinishedLocked();
        m_threads.push_back({std::thread([work = std::move(work), index, done] {
                                 t_connectionIndex = index;
                                 work();
                                 // Set as the thread's last step, so a join after seeing true
                                 // waits only for the thread to wind down. The flag is shared
                                 // because the thread and the list entry both need it.
                                 done->store(true);
                             }),
                             done});
    }

    void shutdown() override
    {
        // Takes the list out under the lock and joins without it. This blocks until each
        // connection's work has returned, so connections must be ended by other means first or
        // idle ones hold it up.
        std::list<Entry> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (Entry& entry : threads)
            entry.thread.join();
    }

private:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void joinFinishedLocked()
    {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->done->load()) {
                // The thread must be joined before its entry is erased, because destroying a
                // joinable std::thread terminates the process.
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Refers to the counter in Impl, which must outlive this queue; Impl joins the listener thread
    // before its members go away.
    std::atomic<int>& m_nextIndex;
    std::mutex m_mutex;
    std::list<Entry> m_threads;
};

// Holds either a list of scripted answers or a handler; a handler that is set takes precedence.
// `answered` counts the requests served from the list and picks the next answer.
struct Route
{
    QList<ScriptedResponse> sequence;
    qsizetype answered = 0;
    std::function<ScriptedResponse(const StandInRequest&)> handler;
};

} // namespace

class StandInService::Impl
{
public:
    explicit Impl(Options options);
    ~Impl();

    void serve(const httplib::Request& request, httplib::Response& response);

    // Must stay declared before basePath: the constructor moves its argument in here first and
    // then reads basePath from this member.
    Options options;
    QString basePath;
    // Owns the certificate and key files on disk. They are removed with it, so paths handed out
    // from `certificates` are good only while the service lives.
    std::unique_ptr<QTemporaryDir> certificateFolder;
    StandInCertificates certificates;
    std::unique_ptr<httplib::Server> http;
    int port = 0;
    std::thread listener;
    // Set when the accept loop returns, so the constructor's wait can also end if the server never
    // gets going.
    std::atomic<bool> listenerEnded {false};
    std::unique_ptr<StandInWebSocketServer> webSocket;
    // Never reset, so clearing the request log does not restart the numbering. Connections that
    // send no request use up a number too.
    std::atomic<int> nextConnectionIndex {0};

    // Guards log, routes, prefixHandlers and observer. It is not held while a handler or an
    // observer runs.
    mutable std::mutex mutex;
    mutable std::condition_variable requestsChanged;
    QList<StandInRequest> log;
    QHash<QString, Route> routes;
    // Method + ' ' + path prefix, tried longest first when no route matches exactly.
    QMap<QString, std::function<ScriptedResponse(const StandInRequest&)>> prefixHandlers;
    std::function<void(const StandInRequest&)> observer;

    // Guards only `stopping`. Being separate from `mutex`, it lets a delayed answer wait without
    // blocking the log or the routes.
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

private:
    StandInRequest describe(const httplib::Request& request) const;
    ScriptedResponse responseFor(const StandInRequest& request);
    bool sleepUnlessStopping(int ms);
    void dropConnection(const httplib::Request& request) const;
    void answer(const httplib::Request& request, httplib::Response& response,
                const ScriptedResponse& scripted) const;
};

StandInService::Impl::Impl(Options givenOptions)
    : options(std::move(givenOptions))
    , basePath(normalisedBasePath(options.basePath))
{
    // A client that gives up while an answer is being written must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // The callback below runs inside the SSLServer constructor, so capturing the local path
    // strings by reference is enough. If one of its steps fails, the server reports itself as not
    // valid and the check after this block throws.
    if (options.tls) {
        certificateFolder = std::make_unique<QTemporaryDir>(
            QDir::tempPath() + QStringLiteral("/velliper-standin-XXXXXX"));
        if (!certificateFolder->isValid()) // QTemporaryDir makes it 0700
            throw std::runtime_error("stand-in: cannot create the certificate folder");
        certificates = generateStandInCertificates(certificateFolder->path());
        const std::string certificate = certificates.certificatePath.toStdString();
        const std::string key = certificates.privateKeyPath.toStdString();
        http = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
            return SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1
                && SSL_CTX_use_certificate_chain_file(&context, certificate.c_str()) == 1
                && SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) == 1;
        });
    } else {
        http = std::make_unique<httplib::Server>();
    }
    if (!http->is_valid())
        throw std::runtime_error("stand-in: the HTTP server could not be set up");

    // Idle connections stay open as long as any test waits; destruction ends them at once.
    http->set_keep_alive_max_count(1000000);
    http->set_keep_alive_timeout(120);
    http->set_read_timeout(120);
    http->set_write_timeout(120);
    // The library owns the returned queue and asks for a new one when it starts listening.
    http->new_task_queue = [this] { return new ConnectionThreads(nextConnectionIndex); };

    http->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        // The library hands out a const view of its own mutable request. The log keeps the
        // headers as received; the edits only stop the library from reshaping the exchange
        // (compressing answers, serving ranges, decoding or splitting request bodies).
        auto& mutableRequest = const_cast<httplib::Request&>(request);
        // The copy must come before the edits below, since describe() builds the logged headers
        // from it.
        t_headersAsReceived = mutableRequest.headers;
        for (const char* name : {"Accept-Encoding", "Range", "Content-Encoding"})
            mutableRequest.headers.erase(name);
        // Without a length or chunking a request has no body; the library would instead read
        // until the client closes the connection.
        if (!mutableRequest.has_header("Content-Length")
            && !mutableRequest.has_header("Transfer-Encoding"))
            mutableRequest.headers.emplace("Content-Length", "0");
        const auto contentType = mutableRequest.headers.find("Content-Type");
        if (contentType != mutableRequest.headers.end()
            && contentType->second.rfind("multipart/", 0) == 0)
            contentType->second = "application/octet-stream";
        // Unhandled lets the library carry on with reading the body and calling the handlers
        // registered below.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One function takes every path of the methods below, so route choice and the 404 for unknown
    // paths are made in responseFor(), and such requests are logged as well.
    const auto serveAll = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    };
    http->Get(".*", serveAll);
    http->Post(".*", serveAll);
    http->Put(".*", serveAll);
    http->Patch(".*", serveAll);
    http->Delete(".*", serveAll);
    http->Options(".*", serveAll);

    if (options.port > 0) {
        if (!http->bind_to_port("127.0.0.1", options.port))
            throw std::runtime_error("stand-in: cannot listen on port "
                                     + std::to_string(options.port));
        port = options.port;
    } else {
        port = http->bind_to_any_port("127.0.0.1");
        if (port <= 0)
            throw std::runtime_error("stand-in: cannot listen on a free port");
    }
    // The port is already bound at this point, so a bind failure is thrown on the caller's thread
    // and `port` is fixed before another thread starts.
    listener = std::thread([this] {
        http->listen_after_bind();
        listenerEnded.store(true);
    });
    // stop() is a no-op until the accept loop runs, so the destructor needs it running.
    while (!http->is_running() && !listenerEnded.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A constructor that throws does not run ~Impl, and destroying a joinable thread ends the
    // process. So the listener is joined here, and stopped and joined in the catch block below,
    // before the exception leaves.
    if (listenerEnded.load()) {
        listener.join();
        throw std::runtime_error("stand-in: the HTTP server stopped at once");
    }

    StandInWebSocketServer::Config webSocketConfig;
    webSocketConfig.streamPath = basePath + QLatin1String(kStreamPath);
    webSocketConfig.port = options.webSocketPort;
    webSocketConfig.tls = options.tls;
    webSocketConfig.certificatePath = certificates.certificatePath;
    webSocketConfig.privateKeyPath = certificates.privateKeyPath;
    try {
        webSocket = std::make_unique<StandInWebSocketServer>(webSocketConfig);
    } catch (...) {
        http->stop();
        listener.join();
        throw;
    }
}

StandInService::Impl::~Impl()
{
    {
        // Changing the flag under the lock keeps a sleeper from missing the signal between testing
        // the flag and starting to wait.
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopSignal.notify_all();
    webSocket.reset();
    http->stop();
    // Idle keep-alive connections would otherwise hold their threads for the keep-alive time.
    shutdownServerSockets(port, -1);
    // The accept loop shuts its task queue down before it returns, so this also waits for the
    // connection threads. That is why delayed answers are woken and sockets ended first; a handler
    // still running holds the destructor until it returns.
    listener.join();
}

// Must run on the connection's own thread, because the original headers and the connection index
// come from thread-local variables.
StandInRequest StandInService::Impl::describe(const httplib::Request& request) const
{
    StandInRequest described;
    described.method = QString::fromStdString(request.method);
    const QByteArray target = QByteArray::fromStdString(request.target);
    // Splits at the first '?' only: "/a?b?c" gives path "/a" and query "b?c".
    const qsizetype queryStart = target.indexOf('?');
    described.path = QString::fromUtf8(queryStart < 0 ? target : target.left(queryStart));
    if (queryStart >= 0)
        described.query = QString::fromUtf8(target.mid(queryStart + 1));
    // The library adds the socket addresses as pseudo headers; they were never sent.
    const std::pair<const char*, std::string> added[] = {
        {"REMOTE_ADDR", request.remote_addr},
        {"REMOTE_PORT", std::to_string(request.remote_port)},
        {"LOCAL_ADDR", request.local_addr},
        {"LOCAL_PORT", std::to_string(request.local_port)},
    };
    for (const auto& [name, value] : t_headersAsReceived) {
        bool pseudo = false;
        // Name and value must both match, so a header of the same name that a client really sent
        // with another value stays in the log.
        for (const auto& [addedName, addedValue] : added)
            pseudo = pseudo || (name == addedName && value == addedValue);
        if (!pseudo)
            described.headers.append(
                {QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    }
    described.body = QByteArray::fromStdString(request.body);
    described.connectionIndex = t_connectionIndex;
    return described;
}

ScriptedResponse StandInService::Impl::responseFor(const StandInRequest& request)
{
    ScriptedResponse notFound;
    notFound.status = 404;
    // A path outside basePath gets the same 404 as an unknown route. With base "/v1/",
    // "/v1/healthz" goes on as "healthz".
    if (!request.path.startsWith(basePath))
        return notFound;
    const QString path = request.path.mid(basePath.size());

    std::function<ScriptedResponse(const StandInRequest&)> handler;
    {
        std::lock_guard lock(mutex);
        auto route = routes.find(routeKey(request.method, path));
        if (route == routes.end() && request.method == QLatin1String("HEAD"))
            route = routes.find(routeKey(QStringLiteral("GET"), path));
        if (route == routes.end()) {
            // The key keeps the request's own method here, so HEAD falls back to an exact GET
            // route but not to a GET prefix handler.
            const QString key = routeKey(request.method, path);
            // The map is sorted, so the longest matching prefix comes last.
            for (auto prefix = prefixHandlers.cbegin(); prefix != prefixHandlers.cend(); ++prefix) {
                if (key.startsWith(prefix.key()))
                    handler = prefix.value();
            }
            if (!handler)
                return notFound;
        } else if (!route->handler) {
            // With three answers, successive requests get indexes 0, 1, 2, 2 and so on. If the
            // list is empty, which an empty handler passed to setHandler() leads to, the index is
            // -1 and value() falls back to the 404. Counting under the lock gives parallel
            // requests separate steps.
            const qsizetype at = std::min(route->answered, route->sequence.size() - 1);
            ++route->answered;
            return route->sequence.value(at, notFound);
        } else {
            handler = route->handler;
        }
    }
    // Runs a copy of the handler after the lock is released, so it may call back into the service,
    // for example to change a route. Several connection threads can be in the same handler at
    // once.
    try {
        return handler(request);
    } catch (const std::exception& error) {
        ScriptedResponse failed;
        failed.status = 500;
        failed.body = QByteArray("stand-in handler threw: ") + error.what();
        return failed;
    } catch (...) {
        ScriptedResponse failed;
        failed.status = 500;
        failed.body = "stand-in handler threw";
        return failed;
    }
}

bool StandInService::Impl::sleepUnlessStopping(int ms)
{
    std::unique_lock lock(stopMutex);
    // wait_for returns the value of `stopping`, so the result is true only if the full delay
    // passed. If the service is already stopping, it returns false without waiting.
    return !stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void StandInService::Impl::dropConnection(const httplib::Request& request) const
{
    // With TLS the descriptor can be had from the SSL object; a plain connection has to be found
    // by the client's port.
    if (request.ssl) {
        ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
        return;
    }
    shutdownServerSockets(port, request.remote_port);
}

void StandInService::Impl::serve(const httplib::Request& request, httplib::Response& response)
{
    const StandInRequest described = describe(request);
    std::function<void(const StandInRequest&)> observeRequest;
    {
        std::lock_guard lock(mutex);
        // Logged and announced before the answer is chosen, so a test can see a request whose
        // answer is still being delayed, and a later drop does not remove it from the log.
        log.append(described);
        observeRequest = observer;
    }
    requestsChanged.notify_all();
    if (observeRequest)
        observeRequest(described);

    const ScriptedResponse scripted = responseFor(described);
    if (scripted.delayMs > 0 && !sleepUnlessStopping(scripted.delayMs)) {
        dropConnection(request);
        return;
    }
    answer(request, response, scripted);
}

void StandInService::Impl::answer(const httplib::Request& request, httplib::Response& response,
                                  const ScriptedResponse& scripted) const
{
    response.status = scripted.status;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : scripted.headers) {
        // The library computes the length from the body it is given; a scripted value would add a
        // second header.
        if (equalsIgnoringCase(name, "Content-Length"))
            continue;
        if (equalsIgnoringCase(name, "Content-Type")) {
            contentType = value.toStdString();
            if (scripted.failure == ScriptedResponse::Failure::CloseMidBody)
                continue; // the content provider below sets it
        }
        response.set_header(name.toStdString(), value.toStdString());
    }

    switch (scripted.failure) {
    case ScriptedResponse::Failure::None:
        response.body = scripted.body.toStdString();
        break;
    case ScriptedResponse::Failure::CloseBeforeAnswer:
        // The library writes its answer only after the handler returns, so the socket is already
        // shut down by then and no byte goes out.
        dropConnection(request);
        break;
    case ScriptedResponse::Failure::CloseMidBody: {
        // A 7-byte body is declared as 7 with 3 bytes sent; an empty one is declared as 1 with
        // none sent, so the client is still left waiting for data. The provider runs after this
        // function has returned and therefore holds `part` by value.
        const QByteArray part = scripted.body.left(scripted.body.size() / 2);
        const auto declared = static_cast<size_t>(std::max<qsizetype>(scripted.body.size(), 1));
        // Returning false after the first piece makes the library close the connection.
        response.set_content_provider(
            declared, contentType, [part](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0 && !part.isEmpty())
                    sink.write(part.constData(), static_cast<size_t>(part.size()));
                return false;
            });
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------------

QByteArray StandInRequest::header(const QByteArray& name) const
{
    return firstHeader(headers, name);
}

QByteArray StandInWebSocketLog::header(const QByteArray& name) const
{
    return firstHeader(headers, name);
}

qint64 StandInWebSocketLog::binaryBytes() const
{
    qint64 total = 0;
    for (const QByteArray& frame : binaryFrames)
        total += frame.size();
    return total;
}

// Like its siblings below, only fills in the fields its kind needs and leaves the others at their
// defaults; nothing is sent here.
WebSocketAction WebSocketAction::sendText(const QString& text, int delayMs)
{
    WebSocketAction action;
    action.kind = Kind::SendText;
    action.payload = text.toUtf8();
    action.delayMs = delayMs;
    return action;
}

WebSocketAction WebSocketAction::sendBinary(const QByteArray& bytes, int delayMs)
{
    WebSocketAction action;
    action.kind = Kind::SendBinary;
    action.payload = bytes;
    action.delayMs = delayMs;
    return action;
}

WebSocketAction WebSocketAction::sendFrames(QList<StandInWebSocketFrame> frames, int delayMs)
{
    WebSocketAction action;
    action.kind = Kind::SendFrames;
    action.frames = std::move(frames);
    action.delayMs = delayMs;
    return action;
}

WebSocketAction WebSocketAction::stopReading(int delayMs)
{
    WebSocketAction action;
    action.kind = Kind::StopReading;
    action.delayMs = delayMs;
    return action;
}

WebSocketAction WebSocketAction::close(int code, const QString& reason, int delayMs)
{
    WebSocketAction action;
    action.kind = Kind::Close;
    action.closeCode = code;
    action.closeReason = reason;
    action.delayMs = delayMs;
    return action;
}

WebSocketAction WebSocketAction::abort(int delayMs)
{
    WebSocketAction action;
    action.kind = Kind::Abort;
    action.delayMs = delayMs;
    return action;
}

// The four rule factories use aggregate initialisation, so their values must follow the member
// order of WebSocketRule: trigger, count, text, actions.
WebSocketRule WebSocketRule::onConnected(QList<WebSocketAction> actions)
{
    return {Trigger::Connected, 0, {}, std::move(actions)};
}

WebSocketRule WebSocketRule::afterBinaryBytes(qint64 bytes, QList<WebSocketAction> actions)
{
    return {Trigger::BinaryBytes, bytes, {}, std::move(actions)};
}

WebSocketRule WebSocketRule::afterBinaryFrames(qint64 frames, QList<WebSocketAction> actions)
{
    return {Trigger::BinaryFrames, frames, {}, std::move(actions)};
}

WebSocketRule WebSocketRule::onText(const QString& typeOrText, QList<WebSocketAction> actions)
{
    return {Trigger::TextMessage, 0, typeOrText, std::move(actions)};
}

// ---------------------------------------------------------------------------------------------

StandInService::StandInService(Options options)
    : d(std::make_unique<Impl>(std::move(options)))
{ }

// Defined here because destroying the unique_ptr needs the complete Impl type, which the header
// only declares.
StandInService::~StandInService() = default;

// Uses the port that was really bound, so it is right also when the options asked for a free one.
QUrl StandInService::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(d->options.tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(d->port)
                    .arg(d->basePath));
}

QUrl StandInService::webSocketBaseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(d->options.tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                    .arg(d->webSocket->port())
                    .arg(d->basePath));
}

QString StandInService::caCertificatePath() const
{
    return d->certificates.caCertificatePath;
}

void StandInService::setRoute(const QString& method, const QString& path, ScriptedResponse response)
{
    setRouteSequence(method, path, {std::move(response)});
}

void StandInService::setRouteSequence(const QString& method, const QString& path,
                                      QList<ScriptedResponse> responses)
{
    // An empty list would leave the route with nothing to repeat, so it is refused before the lock
    // is taken and an earlier route stays in place.
    if (responses.isEmpty())
        throw std::invalid_argument("stand-in: a route needs at least one response");
    std::lock_guard lock(d->mutex);
    // Replaces whatever was set for this method and path, a handler included, and starts the new
    // sequence from its first answer.
    d->routes.insert(routeKey(method, path), Route {std::move(responses), 0, {}});
}

void StandInService::setHandler(const QString& method, const QString& path,
                                std::function<ScriptedResponse(const StandInRequest&)> handler)
{
    std::lock_guard lock(d->mutex);
    // Shares the map with scripted answers, so the later of setRoute() and setHandler() for the
    // same key wins.
    d->routes.insert(routeKey(method, path), Route {{}, 0, std::move(handler)});
}

void StandInService::setPrefixHandler(
    const QString& method, const QString& pathPrefix,
    std::function<ScriptedResponse(const StandInRequest&)> handler)
{
    std::lock_guard lock(d->mutex);
    // Kept apart from the exact routes, which win no matter which was set first. Prefixes are
    // compared as plain text, not by path segment: "api/records" also matches "api/recordsets".
    d->prefixHandlers.insert(routeKey(method, pathPrefix), std::move(handler));
}

// A server thread that copied the previous observer just before the change may still call it after
// this returns, so whatever that observer captured must live on for a while.
void StandInService::setRequestObserver(std::function<void(const StandInRequest&)> observer)
{
    std::lock_guard lock(d->mutex);
    d->observer = std::move(observer);
}

QList<StandInRequest> StandInService::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->log;
}

QList<StandInRequest> StandInService::requests(const QString& method, const QString& path) const
{
    // Both spellings are tried. With base "/v1/", "healthz" matches through wantedFull, while
    // "/v1/healthz" matches once its slash is put back. HEAD requests are found under HEAD, even
    // when a GET route answered them.
    const QString wanted = routePath(path);
    const QString wantedFull = d->basePath + wanted;
    QList<StandInRequest> matching;
    std::lock_guard lock(d->mutex);
    for (const StandInRequest& request : d->log) {
        if (request.method.compare(method, Qt::CaseInsensitive) != 0)
            continue;
        if (request.path == wantedFull || request.path == u'/' + wanted)
            matching.append(request);
    }
    return matching;
}

bool StandInService::waitForRequestCount(int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    // True as soon as the log holds at least `count` entries, including requests answered with
    // 404; false on timeout. A request counts once it is logged, which is before it is answered.
    return d->requestsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return d->log.size() >= count; });
}

// Empties only the log; the position in each route sequence and the connection numbering carry on.
void StandInService::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->log.clear();
}

void StandInService::setWebSocketScript(WebSocketScript script)
{
    d->webSocket->setScript(std::move(script));
}

QList<StandInWebSocketLog> StandInService::webSocketConnections() const
{
    return d->webSocket->logs();
}

bool StandInService::waitForWebSockets(
    const std::function<bool(const QList<StandInWebSocketLog>&)>& condition, int timeoutMs) const
{
    return d->webSocket->waitFor(condition, timeoutMs);
}

// Waits for at least `count` logs, so further connections do not make it fail.
bool StandInService::waitForWebSocketCount(int count, int timeoutMs) const
{
    return d->webSocket->waitFor(
        [count](const QList<StandInWebSocketLog>& logs) { return logs.size() >= count; },
        timeoutMs);
}

void StandInService::clearWebSocketConnections()
{
    d->webSocket->clearLogs();
}

bool StandInService::runOnWebSocketConnection(int connectionIndex,
                                              std::function<void(StandInWebSocketConnection&)> work)
{
    return d->webSocket->runOn(connectionIndex, std::move(work));
}

} // namespace velliper::test

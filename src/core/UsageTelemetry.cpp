#include "core/UsageTelemetry.h"

#include "core/AccountCredentialsSource.h"
#include "core/NetworkClient.h"
#include "core/NetworkFallbackClient.h"
#include "core/TelemetryKeys.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/TestHooks.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <future>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr Seconds kUploadTimeout {8.0};

} // namespace

// ---- event record ---------------------------------------------------------------------------

QJsonObject UsageTelemetry::DiagnosticEvent::toJson() const
{
    QJsonObject object;
    object.insert(u"install_id"_s, installID);
    object.insert(u"session_id"_s, sessionID);
    object.insert(u"event_type"_s, eventType);
    object.insert(u"platform"_s, platform);
    object.insert(u"app_version"_s, appVersion);
    if (durationSeconds)
        object.insert(u"duration_seconds"_s, *durationSeconds);
    QJsonObject attributeObject;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        attributeObject.insert(it.key(), it.value());
    object.insert(u"attributes"_s, attributeObject);
    return object;
}

UsageTelemetry::DiagnosticEvent UsageTelemetry::DiagnosticEvent::fromJson(const QJsonObject& object)
{
    DiagnosticEvent event;
    event.installID = json::requireString(object, u"install_id"_s);
    event.sessionID = json::requireString(object, u"session_id"_s);
    event.eventType = json::requireString(object, u"event_type"_s);
    event.platform = json::requireString(object, u"platform"_s);
    event.appVersion = json::requireString(object, u"app_version"_s);
    event.durationSeconds = json::optionalDouble(object, u"duration_seconds"_s);
    const QJsonObject attributes = json::requireObject(object, u"attributes"_s);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        event.attributes.insert(it.key(), json::toString(it.value(), u"attributes."_s + it.key()));
    return event;
}

// ---- instance -------------------------------------------------------------------------------

UsageTelemetry::UsageTelemetry()
    : m_recordingQueue(u"com.norvessa.velliper.telemetry.record"_s)
{ }

UsageTelemetry& UsageTelemetry::shared()
{
    static auto* instance = [] {
        auto* created = new UsageTelemetry;
        // A recording still queued would write into settings that the next case no longer has.
        registerTestDrain([created] { created->waitForBackgroundWork(Seconds(60)); });
        return created;
    }();
    return *instance;
}

QString UsageTelemetry::appVersion()
{
    const QString version = Bundle::shortVersionString();
    return version.isEmpty() ? u"unknown"_s : version;
}

QString UsageTelemetry::identifier(const SettingKey<std::optional<QString>>& key)
{
    if (auto stored = key.value())
        return *stored;
    // First use (updateNow): one id for every thread of this process, whichever of them got the
    // file's lock, and for every process sharing the settings file that gets the lock in time:
    // the first id stored stays, and they all read it. A caller that cannot get the lock in time
    // (another process holding it) takes this process's id, or makes one that replaces the file's
    // with the next save. Nothing here is held across the wait, which a GUI-thread caller must not
    // share.
    const QVariant stored = key.settings().updateNow(key.key(), [&key](const QVariant& current) {
        if (key.valueOf(current))
            return QVariant();
        return QVariant(newUuidString(UuidCase::Lower));
    });
    if (auto trimmed = key.valueOf(stored))
        return *trimmed;
    // Settings that cannot hold a value still give the caller a usable id.
    return newUuidString(UuidCase::Lower);
}

QString UsageTelemetry::installID()
{
    return identifier(TelemetryKeys::installID);
}

QString UsageTelemetry::currentSessionID()
{
    return identifier(TelemetryKeys::sessionID);
}

void UsageTelemetry::recordDiagnosticEvent(const QString& name,
                                           const DiagnosticAttributes& attributes)
{
    recordDiagnosticEvents({{name, attributes, false}});
}

void UsageTelemetry::recordDiagnosticEvents(const std::vector<PendingEvent>& events)
{
    const QString install = installID();
    const QString session = currentSessionID();
    QList<QueuedEvent> recorded;
    recorded.reserve(qsizetype(events.size()));
    for (const PendingEvent& pending : events) {
        DiagnosticEvent event;
        event.installID = install;
        event.sessionID = session;
        event.eventType = pending.name;
        event.platform = QString::fromUtf16(kPlatform);
        event.appVersion = appVersion();
        event.attributes = pending.attributes;
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // The caller's own values win over the stamps.
        if (!event.attributes.contains(u"client_ts"_s))
            event.attributes.insert(u"client_ts"_s, formatFixed3(now));
        if (!event.attributes.contains(u"event_id"_s))
            event.attributes.insert(u"event_id"_s, newUuidString(UuidCase::Lower));
        recorded.append({event, json::toCompactBytes(event.toJson())});
    }

    std::lock_guard lock(m_lock);
    QList<QueuedEvent> queue = loadDiagnosticQueueLocked();
    queue.append(recorded);
    if (queue.size() > kDiagnosticQueueLimit)
        queue.remove(0, queue.size() - kDiagnosticQueueLimit);
    saveDiagnosticQueueLocked(queue);
}

void UsageTelemetry::recordDiagnosticEventAsync(const QString& name,
                                                const DiagnosticAttributes& attributes,
                                                bool flushAfter)
{
    // Events submitted while the queue is busy are stored together: one write of the settings
    // (and one change notification to their observers) for a burst, such as a recording's start.
    bool first = false;
    {
        std::lock_guard lock(m_pendingLock);
        first = m_pending.empty();
        m_pending.push_back({name, attributes, flushAfter});
    }
    if (first)
        m_recordingQueue.async([] { UsageTelemetry::shared().recordPendingEvents(); });
}

void UsageTelemetry::recordPendingEvents()
{
    std::vector<PendingEvent> events;
    {
        std::lock_guard lock(m_pendingLock);
        events.swap(m_pending);
    }
    if (events.empty())
        return;
    recordDiagnosticEvents(events);
    if (std::any_of(events.begin(), events.end(),
                    [](const PendingEvent& event) { return event.flushAfter; }))
        startFlush();
}

QList<UsageTelemetry::QueuedEvent> UsageTelemetry::loadDiagnosticQueueLocked()
{
    const auto data = TelemetryKeys::diagnosticQueue.value();
    if (!data)
        return {};
    // Decoding 300 events for every recorded event would be the dominant cost; the bytes this
    // process stored last decode to what it stored.
    if (*data == m_cachedQueueBytes)
        return m_cachedQueue;
    QList<QueuedEvent> queue;
    try {
        const QJsonArray array = json::parseArray(*data);
        queue.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonObject object = json::objectAt(array, i);
            queue.append({DiagnosticEvent::fromJson(object), json::toCompactBytes(object)});
        }
    } catch (const JsonDecodingError&) {
        qCWarning(lcTelemetry()) << "[Telemetry] queue.unreadable";
        return {};
    }
    m_cachedQueueBytes = *data;
    m_cachedQueue = queue;
    return queue;
}

void UsageTelemetry::saveDiagnosticQueueLocked(const QList<QueuedEvent>& queue)
{
    // The key synchronises the settings on every write: an event is on disk before the recording
    // returns, and an upload's removals are too.
    if (queue.isEmpty()) {
        TelemetryKeys::diagnosticQueue.remove();
        m_cachedQueueBytes.clear();
        m_cachedQueue.clear();
    } else {
        qsizetype size = 2;
        for (const QueuedEvent& queued : queue)
            size += queued.encoded.size() + 1;
        QByteArray encoded;
        encoded.reserve(size);
        encoded.append('[');
        for (qsizetype i = 0; i < queue.size(); ++i) {
            if (i > 0)
                encoded.append(',');
            encoded.append(queue[i].encoded);
        }
        encoded.append(']');
        TelemetryKeys::diagnosticQueue.set(encoded);
        m_cachedQueueBytes = encoded;
        m_cachedQueue = queue;
    }
}

QList<UsageTelemetry::DiagnosticEvent> UsageTelemetry::diagnosticQueue()
{
    std::lock_guard lock(m_lock);
    QList<DiagnosticEvent> events;
    for (const QueuedEvent& queued : loadDiagnosticQueueLocked())
        events.append(queued.event);
    return events;
}

QByteArray UsageTelemetry::diagnosticEventsForExport()
{
    std::lock_guard lock(m_lock);
    QJsonArray array;
    for (const QueuedEvent& queued : loadDiagnosticQueueLocked())
        array.append(queued.event.toJson()); // QJsonObject keeps its keys sorted
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

void UsageTelemetry::applyCommonHeaders(HttpRequest& request, const std::optional<QString>& mode,
                                        std::optional<double> audioSeconds,
                                        const QMap<QString, QString>& extraHeaders)
{
    request.setHeader(u"X-Velliper-Install-ID"_s, installID());
    request.setHeader(u"X-Velliper-Session-ID"_s, currentSessionID());
    request.setHeader(u"X-Velliper-Platform"_s, QString::fromUtf16(kPlatform));
    request.setHeader(u"X-Velliper-App-Version"_s, appVersion());
    if (mode && !mode->isEmpty())
        request.setHeader(u"X-Velliper-Mode"_s, *mode);
    if (audioSeconds)
        request.setHeader(u"X-Velliper-Audio-Seconds"_s, formatFixed3(*audioSeconds));
    const AccountCredentialSnapshot credentials = AccountCredentialsSource::shared()->credentials();
    if (credentials.accessToken && !credentials.accessToken->isEmpty())
        request.setHeader(u"Authorization"_s, u"Bearer "_s + *credentials.accessToken);
    for (auto it = extraHeaders.cbegin(); it != extraHeaders.cend(); ++it) {
        if (!it.key().isEmpty() && !it.value().isEmpty())
            request.setHeader(it.key(), it.value());
    }
}

// ---- upload ---------------------------------------------------------------------------------

void UsageTelemetry::startFlush()
{
    m_uploads.spawn([this] { flushDiagnostics(); });
}

void UsageTelemetry::flushDiagnostics()
{
    {
        std::lock_guard lock(m_lock);
        if (m_isFlushingDiagnostics)
            return;
        m_isFlushingDiagnostics = true;
    }
    QList<QueuedEvent> snapshot;
    {
        std::lock_guard lock(m_lock);
        snapshot = loadDiagnosticQueueLocked();
    }

    const std::shared_ptr<NetworkClient> client = NetworkClient::shared();
    const QUrl url
        = urlByAppendingPath(client->routeChooser().primaryBaseURL(), u"api/telemetry/events"_s);
    QList<DiagnosticEvent> sent;
    for (const QueuedEvent& queued : snapshot) {
        HttpRequest request(url);
        request.method = u"POST"_s;
        request.timeoutInterval = kUploadTimeout;
        request.setHeader(u"Content-Type"_s, u"application/json"_s);
        request.body = queued.encoded;
        bool delivered = false;
        try {
            delivered = client->data(request, u"telemetry"_s, false).response.isSuccess();
        } catch (const std::exception& error) {
            qCInfo(lcTelemetry()) << "[Telemetry] upload.failed" << describeDiagnosticError(error);
        }
        if (!delivered)
            break;
        sent.append(queued.event);
    }
    if (!sent.isEmpty())
        removeSentDiagnostics(sent);

    std::lock_guard lock(m_lock);
    m_isFlushingDiagnostics = false;
}

void UsageTelemetry::removeSentDiagnostics(const QList<DiagnosticEvent>& sent)
{
    // By identity, not by position: events recorded during the upload may have pushed sent
    // (and unsent) events out of the capped queue, so the front is no longer what was sent.
    std::lock_guard lock(m_lock);
    QList<QueuedEvent> queue = loadDiagnosticQueueLocked();
    for (const DiagnosticEvent& event : sent) {
        const auto found = std::find_if(queue.begin(), queue.end(), [&event](const QueuedEvent& q) {
            return q.event == event;
        });
        if (found != queue.end())
            queue.erase(found);
    }
    saveDiagnosticQueueLocked(queue);
}

bool UsageTelemetry::waitForRecordings(Seconds timeout)
{
    auto drained = std::make_shared<std::promise<void>>();
    auto done = drained->get_future();
    m_recordingQueue.async([drained] { drained->set_value(); });
    return done.wait_for(timeout) == std::future_status::ready;
}

bool UsageTelemetry::waitForBackgroundWork(Seconds timeout)
{
    if (!waitForRecordings(timeout))
        return false;
    return m_uploads.waitUntilIdle(timeout);
}

} // namespace velliper

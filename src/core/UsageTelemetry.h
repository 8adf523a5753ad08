#pragma once

#include "core/DetachedTasks.h"
#include "core/settings/SettingKey.h"
#include "foundation/SerialQueue.h"
#include "platform/HttpTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace velliper {

// Attributes of a diagnostic event: texts only (flags "1"/"0", numbers already formatted).
using DiagnosticAttributes = QMap<QString, QString>;

// The process-wide recorder of diagnostic events, the owner of the installation's identifiers
// and the builder of the common request headers. Events wait in a queue of at most 300 in the
// app-group settings (TelemetryKeys) until the telemetry upload posts them, one per request.
class UsageTelemetry
{
public:
    static constexpr int kDiagnosticQueueLimit = 300;
    static constexpr char16_t kPlatform[] = u"macos";

    static UsageTelemetry& shared();

    // The event is in the stored queue, and the settings file has been written, when this returns
    // (a file that cannot be written now, another process holding it past a short wait among the
    // reasons, keeps the queue pending in memory and is retried).
    void recordDiagnosticEvent(const QString& name, const DiagnosticAttributes& attributes = {});
    // Records on the telemetry queue, in submission order; with `flushAfter` an upload follows.
    // Events submitted while the queue is still busy with earlier ones are stored together.
    void recordDiagnosticEventAsync(const QString& name, const DiagnosticAttributes& attributes,
                                    bool flushAfter);
    // The stored queue as pretty-printed JSON with sorted keys.
    QByteArray diagnosticEventsForExport();

    // The installation's id, shared with the account client, and the telemetry session id.
    // Created once, on first use, in a way that two threads or processes cannot create two
    // different ids; read back trimmed; a blank stored value counts as absent.
    static QString installID();
    static QString currentSessionID();

    // Adds the common headers to a service request (install, session, platform, version, mode,
    // audio seconds, bearer token), then the non-empty extra headers, which win over the others.
    void applyCommonHeaders(HttpRequest& request, const std::optional<QString>& mode = std::nullopt,
                            std::optional<double> audioSeconds = std::nullopt,
                            const QMap<QString, QString>& extraHeaders = {});

    // Posts the queued events oldest first, one request each, until one fails; delivered events
    // leave the queue. Blocking; a call while an upload runs returns at once.
    void flushDiagnostics();
    // Runs flushDiagnostics() on a detached task.
    void startFlush();

    // Waits until the recordings queued so far are in the stored queue.
    bool waitForRecordings(Seconds timeout);
    // Waits until queued recordings and detached uploads have finished (tests, shutdown).
    bool waitForBackgroundWork(Seconds timeout);

    // One event as stored and sent.
    struct DiagnosticEvent
    {
        QString installID;
        QString sessionID;
        QString eventType;
        QString platform;
        QString appVersion;
        std::optional<double> durationSeconds;
        DiagnosticAttributes attributes;

        QJsonObject toJson() const;
        static DiagnosticEvent fromJson(const QJsonObject& object); // throws JsonDecodingError
        bool operator==(const DiagnosticEvent& other) const = default;
    };

    // The stored queue, oldest first (a copy; for the diagnostic report and tests).
    QList<DiagnosticEvent> diagnosticQueue();

private:
    UsageTelemetry();

    static QString appVersion();
    static QString identifier(const SettingKey<std::optional<QString>>& key);

    // An event with its compact JSON, encoded once.
    struct QueuedEvent
    {
        DiagnosticEvent event;
        QByteArray encoded;
    };

    // An event submitted for the telemetry queue.
    struct PendingEvent
    {
        QString name;
        DiagnosticAttributes attributes;
        bool flushAfter = false;
    };
    // Stamps the events and appends them to the stored queue, in one write.
    void recordDiagnosticEvents(const std::vector<PendingEvent>& events);
    // On the telemetry queue: records what was submitted since the last run.
    void recordPendingEvents();

    QList<QueuedEvent> loadDiagnosticQueueLocked();
    void saveDiagnosticQueueLocked(const QList<QueuedEvent>& queue);
    void removeSentDiagnostics(const QList<DiagnosticEvent>& sent);

    std::mutex m_lock; // the stored queue, its decoded copy and the upload flag
    bool m_isFlushingDiagnostics = false;
    QByteArray m_cachedQueueBytes; // what this process stored last, and its decoded form
    QList<QueuedEvent> m_cachedQueue;
    std::mutex m_pendingLock;
    std::vector<PendingEvent> m_pending; // submitted, not yet taken by the telemetry queue
    SerialQueue m_recordingQueue;
    DetachedTasks m_uploads;
};

} // namespace velliper

#pragma once

#include "core/UsageTelemetry.h"
#include "foundation/Clock.h"
#include "support/StandInService.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <csignal>
#include <mutex>
#include <ostream>
#include <sys/resource.h>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace velliper::test {

// A folder of the running test case.
inline QString caseFolder(const QString& name)
{
    return currentHome() + u'/' + name;
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

inline QJsonObject readObject(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

inline QStringList fileNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The attributes of the diagnostic events named `name` in the real telemetry queue, oldest
// first, once every queued recording has landed.
inline std::vector<DiagnosticAttributes> queuedEvents(const QString& name)
{
    UsageTelemetry& telemetry = UsageTelemetry::shared();
    telemetry.waitForBackgroundWork(Seconds(30));
    std::vector<DiagnosticAttributes> events;
    for (const auto& event : telemetry.diagnosticQueue()) {
        if (event.eventType == name)
            events.push_back(event.attributes);
    }
    return events;
}

// A wall clock the test sets; the monotonic clocks are the system's.
class SetClock final : public Clock
{
public:
    SetClock() = default;
    explicit SetClock(QDateTime now)
        : m_now(std::move(now))
    { }
    double uptime() const override { return uptimeSeconds(); }
    double continuous() const override { return continuousSeconds(); }
    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void set(const QDateTime& now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now = QDateTime::currentDateTimeUtc();
};

// The attributes of the events named `name` that reached the stand-in service's telemetry route,
// once the uploads started so far have ended.
inline std::vector<DiagnosticAttributes> uploadedEvents(const StandInService& service,
                                                        const QString& name)
{
    UsageTelemetry::shared().waitForBackgroundWork(Seconds(30));
    std::vector<DiagnosticAttributes> events;
    for (const auto& request :
         service.requests(QStringLiteral("POST"), QStringLiteral("api/telemetry/events"))) {
        const auto event = UsageTelemetry::DiagnosticEvent::fromJson(
            QJsonDocument::fromJson(request.body).object());
        if (event.eventType == name)
            events.push_back(event.attributes);
    }
    return events;
}

// Makes file writes beyond `bytes` fail (EFBIG) for this process while it lives; a failure that
// no file permission can give to a test running as root. Other writes of the process stay below
// the limit while it is held briefly.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace velliper::test

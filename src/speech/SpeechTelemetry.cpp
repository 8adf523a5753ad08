/*
 * Holds the process's telemetry recorder behind a mutex, beginning with one that logs event names
 * and drops their attributes. The base header list ignores mode and audio length and passes on the
 * extras in the map's key order.
 */
#include "speech/SpeechTelemetry.h"

#include "foundation/Logging.h"
#include "foundation/TestHooks.h"

#include <mutex>

namespace velliper {

namespace {

// Until the application wires the shared recorder in, events only reach the debug log.
class LoggingSpeechTelemetry final : public SpeechTelemetry
{
public:
    void recordDiagnosticEventAsync(const QString& name, const DiagnosticAttributes&) override
    {
        qCDebug(logCategory("AudioInput")).noquote() << "diagnostic event" << name;
    }
};

std::mutex gMutex;
std::shared_ptr<SpeechTelemetry>& slot()
{
    // The initialiser runs while shared() or setShared() already holds gMutex, which is not
    // recursive, so it must not lock. The registered reset runs outside those two and takes the
    // lock itself.
    static std::shared_ptr<SpeechTelemetry> instance = [] {
        registerTestReset([] {
            std::lock_guard lock(gMutex);
            slot() = std::make_shared<LoggingSpeechTelemetry>();
        });
        return std::make_shared<LoggingSpeechTelemetry>();
    }();
    return instance;
}

} // namespace

HeaderList SpeechTelemetry::commonHeaders(const QString&, std::optional<double>,
                                          const QMap<QString, QString>& extraHeaders)
{
    HeaderList headers;
    for (auto it = extraHeaders.begin(); it != extraHeaders.end(); ++it) {
        if (!it.key().isEmpty() && !it.value().isEmpty())
            headers.append({it.key(), it.value()});
    }
    return headers;
}

std::shared_ptr<SpeechTelemetry> SpeechTelemetry::shared()
{
    std::lock_guard lock(gMutex);
    return slot();
}

void SpeechTelemetry::setShared(std::shared_ptr<SpeechTelemetry> telemetry)
{
    std::lock_guard lock(gMutex);
    // An empty pointer brings the logging recorder back, so shared() never returns null.
    slot() = telemetry ? std::move(telemetry) : std::make_shared<LoggingSpeechTelemetry>();
}

} // namespace velliper

#pragma once

#include <QMap>
#include <QString>

#include <memory>

namespace velliper {

using DiagnosticAttributes = QMap<QString, QString>;

// Where capture and recognition send their diagnostic events. Queued: never blocks the caller.
class SpeechTelemetry
{
public:
    virtual ~SpeechTelemetry() = default;
    virtual void recordDiagnosticEventAsync(const QString& name,
                                            const DiagnosticAttributes& attributes)
        = 0;

    // The process-wide recorder; setShared replaces it (tests, and the application's wiring).
    static std::shared_ptr<SpeechTelemetry> shared();
    static void setShared(std::shared_ptr<SpeechTelemetry> telemetry);
};

} // namespace velliper

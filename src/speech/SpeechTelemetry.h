#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace velliper {

using DiagnosticAttributes = QMap<QString, QString>;
using HeaderList = QList<QPair<QString, QString>>;

// Where capture and recognition send their diagnostic events. Queued: never blocks the caller.
class SpeechTelemetry
{
public:
    virtual ~SpeechTelemetry() = default;
    virtual void recordDiagnosticEventAsync(const QString& name,
                                            const DiagnosticAttributes& attributes)
        = 0;

    // The common request headers of the service in the order they are set (install and session
    // ids, platform, version, mode, audio seconds, bearer token), then the non-empty extras, which
    // replace a common header of the same name. May block while the credentials load.
    virtual HeaderList commonHeaders(const QString& mode, std::optional<double> audioSeconds,
                                     const QMap<QString, QString>& extraHeaders);

    // The process-wide recorder; setShared replaces it (tests, and the application's wiring).
    static std::shared_ptr<SpeechTelemetry> shared();
    static void setShared(std::shared_ptr<SpeechTelemetry> telemetry);
};

} // namespace velliper

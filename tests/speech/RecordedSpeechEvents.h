#pragma once

#include "core/UsageTelemetry.h"
#include "support/PrintQString.h"

#include <QString>

#include <utility>
#include <vector>

namespace velliper::test {

// The diagnostic events in the real telemetry queue, oldest first, once every queued recording
// has landed there.
class RecordedSpeechEvents
{
public:
    std::vector<std::pair<QString, DiagnosticAttributes>> events() const
    {
        UsageTelemetry& telemetry = UsageTelemetry::shared();
        telemetry.waitForBackgroundWork(Seconds(30));
        std::vector<std::pair<QString, DiagnosticAttributes>> out;
        for (const auto& event : telemetry.diagnosticQueue())
            out.emplace_back(event.eventType, event.attributes);
        return out;
    }
    std::vector<DiagnosticAttributes> named(const QString& name) const
    {
        std::vector<DiagnosticAttributes> out;
        for (const auto& [n, a] : events())
            if (n == name)
                out.push_back(a);
        return out;
    }
    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const auto& [n, a] : events())
            out.push_back(n);
        return out;
    }
    std::vector<QString> lifecyclePhases() const
    {
        std::vector<QString> out;
        for (const auto& a : named(QStringLiteral("audio_input_lifecycle")))
            out.push_back(a.value(QStringLiteral("phase")));
        return out;
    }
};

// The caller's attributes of an event, without the stamps the recorder adds to every event.
inline DiagnosticAttributes withoutStamps(DiagnosticAttributes attributes)
{
    attributes.remove(QStringLiteral("client_ts"));
    attributes.remove(QStringLiteral("event_id"));
    return attributes;
}

} // namespace velliper::test

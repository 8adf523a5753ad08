#pragma once

#include "account/AccountAPIClientTestSupport.h"
#include "core/UsageTelemetry.h"
#include "dictation/StreamingVoicePipeline.h"
#include "foundation/Paths.h"
#include "records/DiagnosticVoiceStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace velliper::test {

// Fails without a sound server: tools/test-session starts one.
#define REQUIRE_PULSEAUDIO()                                                                       \
    ASSERT_FALSE(QMediaDevices::defaultAudioInput().isNull())                                      \
        << "no PulseAudio source; run the tests through tools/test-session"

// The diagnostic events in the real telemetry queue, once every queued recording has landed.
struct DiagnosticEvents
{
    // Returns the attributes of the matching events in queue order, and an empty vector when no
    // event has that type.
    std::vector<DiagnosticAttributes> named(const QString& name) const
    {
        UsageTelemetry& telemetry = UsageTelemetry::shared();
        telemetry.waitForBackgroundWork(Seconds(30));
        std::vector<DiagnosticAttributes> out;
        for (const auto& event : telemetry.diagnosticQueue())
            if (event.eventType == name)
                out.push_back(event.attributes);
        return out;
    }
    // The events in the order they were recorded, a processing stage as "stage:<name>:<recording
    // it names>".
    QStringList sequence() const
    {
        UsageTelemetry& telemetry = UsageTelemetry::shared();
        // Waits up to 30 seconds before reading, because an event still being recorded in the
        // background would be missing from the list.
        telemetry.waitForBackgroundWork(Seconds(30));
        QStringList out;
        for (const auto& event : telemetry.diagnosticQueue()) {
            if (event.eventType == QStringLiteral("voice_processing_stage"))
                out.push_back(QStringLiteral("stage:")
                              + event.attributes.value(QStringLiteral("stage")) + u':'
                              + event.attributes.value(QStringLiteral("recovery_id")));
            else
                out.push_back(event.eventType);
        }
        return out;
    }
};

inline QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The text goes into the body whatever the status is, so a failure such as 500 still carries
// {"text": ...}.
inline ScriptedResponse answerText(const QString& text, int status = 200)
{
    return ScriptedResponse {status, {}, jsonBody({{QStringLiteral("text"), text}})};
}

// The service on a stand-in with a signed-in user, the voice stores in this case's own folders,
// and a pipeline built against them.
class PipelineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shared session provider is replaced for the whole process, so code that asks for the
        // shared one gets this account.
        AppGroupAccountSessionProvider::setShared(account.session.provider);
        account.signIn();
        recovery
            = std::make_shared<VoiceRecoveryStore>(currentHome() + QStringLiteral("/recovery"));
        diagnostics
            = std::make_shared<DiagnosticVoiceStore>(currentHome() + QStringLiteral("/diagnostic"));
    }
    void TearDown() override { account.routes.settle(); }

    QUrl baseURL() const { return account.routes.primaryURL(QString()); }
    StandInService& service() { return account.service(); }

    // Each call builds a new text cleaner, and a new ASR client unless one is passed, but the
    // configurations share the fixture's two stores and its probe counter.
    StreamingVoicePipeline::Configuration configuration(std::shared_ptr<ASRClient> asr = nullptr)
    {
        StreamingVoicePipeline::Configuration c;
        c.asrClient = asr
            ? asr
            : std::make_shared<ASRClient>(AudioInputBackend::system(), nullptr, baseURL());
        QUrl stream = service().webSocketBaseUrl();
        stream.setScheme(QStringLiteral("http"));
        c.streamingBaseURL = stream;
        auto cleaner = std::make_shared<TextCleaner>(TextCleaner::Configuration {baseURL()});
        // The lambda holds the cleaner by shared pointer, which keeps it alive as long as the text
        // pipeline can call it.
        c.textPipeline = std::make_shared<VoiceTextPipeline>(
            [cleaner](const QString& text, VoiceOutputMode mode,
                      const std::optional<QString>& language,
                      const std::vector<std::shared_ptr<DictionaryEntry>>& entries,
                      std::stop_token stop) {
                return cleaner->process(text, mode, language, entries, std::move(stop));
            });
        c.recoveryStore = recovery;
        c.diagnosticStore = diagnostics;
        // Counts the call and returns a default-constructed task. It captures the fixture, so a
        // pipeline using this configuration must not outlive the test case.
        c.beginRouteProbe = [this] {
            ++probesStarted;
            return RouteProbeTask();
        };
        return c;
    }

    // Cleans up with "api/process-text" answering `text`.
    void cleanUpAs(const QString& text)
    {
        service().setRoute("POST", "api/process-text", answerText(text));
    }

    AccountService account;
    std::shared_ptr<VoiceRecoveryStore> recovery;
    std::shared_ptr<DiagnosticVoiceStore> diagnostics;
    int probesStarted = 0;
};

} // namespace velliper::test

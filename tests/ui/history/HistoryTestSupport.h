/*
 * Lets a test drive the history page's model over real stores in the test's home folder, a
 * scripted service and a clock moved by hand. The fixture signs in, opens the stores and lends
 * them to each model it makes, so a failed dictation kept through the fixture is in the same
 * stores that the model and its retry pipelines use. Delayed work goes into a queue shared by the
 * fixture and its models, and runs only while the test advances it. A model borrows the history
 * store and captures the fixture in its callbacks, so it must be destroyed before the fixture.
 */
#pragma once

#include "account/AccountAPIClientTestSupport.h"
#include "dictation/StreamingVoicePipeline.h"
#include "dictation/panel/PanelScheduler.h"
#include "records/DiagnosticVoiceStore.h"
#include "records/TranscriptionHistoryStore.h"
#include "records/VoiceAssetStore.h"
#include "records/VoiceRecoveryStore.h"
#include "support/TestEnvironment.h"
#include "textprocessing/TextCleaner.h"
#include "ui/history/HistoryPageModel.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <vector>

namespace velliper::test {

// Delayed work that runs only when the test moves the time on.
class SteppedScheduler final : public PanelScheduler
{
public:
    std::shared_ptr<DispatchWorkItem> schedule(std::chrono::milliseconds delay,
                                               std::function<void()> work) override
    {
        // The queue and the caller share this item, so a cancel through the returned handle is
        // seen when the work falls due.
        auto item = std::make_shared<DispatchWorkItem>();
        // The due time is absolute: 200 ms asked for at 300 ms falls due at 500 ms.
        m_pending.push_back(Pending {m_elapsed + delay, item, std::move(work)});
        return item;
    }

    // Moves the time on by `step` and runs what fell due, earliest first.
    void advance(std::chrono::milliseconds step)
    {
        m_elapsed += step;
        // The stable sort keeps work with equal due times in the order it was scheduled.
        std::stable_sort(m_pending.begin(), m_pending.end(),
                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
        // Due entries leave the queue before any of them runs, because work may call schedule()
        // and so change m_pending. What it schedules waits for a later advance(), even with no
        // delay, and counts from the end of this step.
        std::vector<Pending> due;
        while (!m_pending.empty() && m_pending.front().due <= m_elapsed) {
            due.push_back(std::move(m_pending.front()));
            m_pending.erase(m_pending.begin());
        }
        for (Pending& p : due) {
            // Checked just before each run, so work can still cancel a later entry of the same
            // batch.
            if (!p.item->isCancelled())
                p.work();
        }
    }

private:
    struct Pending
    {
        std::chrono::milliseconds due;
        std::shared_ptr<DispatchWorkItem> item;
        std::function<void()> work;
    };
    std::chrono::milliseconds m_elapsed {0};
    std::vector<Pending> m_pending;
};

// The history of a signed-in user in this case's own folders, the service on a stand-in, and
// the page's model over them; every retry gets a real voice pipeline against the stand-in.
class HistoryFixture
{
public:
    HistoryFixture()
    {
        AppGroupAccountSessionProvider::setShared(account.session.provider);
        account.signIn();
        assets = std::make_shared<VoiceAssetStore>(currentHome() + QStringLiteral("/assets"));
        recovery
            = std::make_shared<VoiceRecoveryStore>(currentHome() + QStringLiteral("/recovery"));
        diagnostics
            = std::make_shared<DiagnosticVoiceStore>(currentHome() + QStringLiteral("/diagnostic"));
        // The store asks for its user through this callback, which answers u-1 whatever the
        // session says.
        history
            = std::make_unique<TranscriptionHistoryStore>(TranscriptionHistoryStore::Configuration {
                assets, [] { return std::optional<QString>(QStringLiteral("u-1")); }});
    }
    // Runs before any member is destroyed, so the stores and the account still exist while the
    // routes settle.
    ~HistoryFixture() { account.routes.settle(); }

    std::unique_ptr<HistoryPageModel> makeModel()
    {
        HistoryPageServices services;
        services.history = history.get();
        services.recoveryStore = recovery;
        // Each call builds a new pipeline and is counted, so a test can tell how many were asked
        // for.
        services.makePipeline = [this] {
            ++pipelinesMade;
            return std::make_shared<StreamingVoicePipeline>(pipelineConfiguration());
        };
        services.copyText = [this](const QString& text) { copied.append(text); };
        services.scheduler = scheduler;
        // A fixed UTC+8 keeps dates the same on every machine: 20:00 UTC reads as 04:00 the next
        // day.
        services.timeZone = QTimeZone(8 * 3600);
        return std::make_unique<HistoryPageModel>(std::move(services));
    }

    StreamingVoicePipeline::Configuration pipelineConfiguration()
    {
        const QUrl base = account.routes.primaryURL(QString());
        StreamingVoicePipeline::Configuration c;
        c.asrClient = std::make_shared<ASRClient>(AudioInputBackend::system(), nullptr, base);
        auto cleaner = std::make_shared<TextCleaner>(TextCleaner::Configuration {base});
        // The callback holds the cleaner by shared pointer, which keeps it alive after this method
        // returns.
        c.textPipeline = std::make_shared<VoiceTextPipeline>(
            [cleaner](const QString& text, VoiceOutputMode mode,
                      const std::optional<QString>& language, const DictionaryEntries& entries,
                      std::stop_token stop) {
                return cleaner->process(text, mode, language, entries, std::move(stop));
            });
        c.recoveryStore = recovery;
        c.diagnosticStore = diagnostics;
        c.beginRouteProbe = [] { return RouteProbeTask(); };
        return c;
    }

    // A dictation whose recognition failed, with `seconds` of audio kept for a retry.
    VoiceRecoveryItem keepFailedDictation(double seconds, const QString& displayText = {})
    {
        // Two bytes for each of 16000 samples a second: 0.5 s gives 8000 samples, 16000 bytes.
        // Rounding before doubling keeps the byte count even.
        QByteArray pcm(qsizetype(std::llround(seconds * 16000)) * 2, '\0');
        auto* samples = reinterpret_cast<qint16*>(pcm.data());
        for (qsizetype i = 0; i < pcm.size() / 2; ++i)
            samples[i] = qint16(8000 * std::sin(2 * M_PI * 220 * double(i) / 16000));
        const auto item = recovery->save(pcm, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         VoiceOutputMode::WrittenCleanup, QString());
        // The row reuses the recovery item's id, which ties it to the saved audio. An empty
        // displayText is passed as no value, not as an empty text.
        history->writer().upsertRetryable(
            item->id, QStringLiteral("writtenCleanup"), QString(), seconds,
            QStringLiteral("mac_voice"), QString(), QString(),
            displayText.isEmpty() ? std::nullopt : std::optional<QString>(displayText),
            VoiceAssetStatus::AsrFailed);
        return *item;
    }

    // The text is wrapped as a JSON object whatever the status: "hi" is sent as {"text":"hi"}.
    void answer(const char* method, const char* path, int status, const QString& text,
                int delayMs = 0)
    {
        account.service().setRoute(
            method, path,
            ScriptedResponse {status,
                              {},
                              QJsonDocument(QJsonObject {{QStringLiteral("text"), text}})
                                  .toJson(QJsonDocument::Compact),
                              delayMs});
    }

    AccountService account;
    std::shared_ptr<VoiceAssetStore> assets;
    std::shared_ptr<VoiceRecoveryStore> recovery;
    std::shared_ptr<DiagnosticVoiceStore> diagnostics;
    std::unique_ptr<TranscriptionHistoryStore> history;
    std::shared_ptr<SteppedScheduler> scheduler = std::make_shared<SteppedScheduler>();
    QStringList copied;
    int pipelinesMade = 0;
};

} // namespace velliper::test

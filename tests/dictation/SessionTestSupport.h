#pragma once

#include "dictation/DictationSessionController.h"
#include "dictation/HotkeyManager.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictation/panel/PanelScheduler.h"
#include "foundation/ThreadExecutor.h"
#include "platform/AccessibilityBackend.h"
#include "platform/KeyboardHook.h"
#include "records/TranscriptionHistoryStore.h"
#include "records/VoiceAssetStore.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velliper::test {

// A hook that runs nothing.
class IdleKeyboardHook final : public KeyboardHook
{
public:
    bool start(Handler, QString*) override { return true; }
    void stop() override { }
    bool isRunning() const override { return false; }
    void setSwallowableKeys(const QList<SwallowableKey>&) override { }
    void setDictationKeyCode(qint64) override { }
    qint64 dictationKeyCode() const override { return 0; }
};

// Delayed work that runs only when the test moves the clock.
class ManualScheduler final : public PanelScheduler
{
public:
    explicit ManualScheduler(ManualClock& clock)
        : m_clock(clock)
    { }

    std::shared_ptr<DispatchWorkItem> schedule(std::chrono::milliseconds delay,
                                               std::function<void()> work) override
    {
        auto item = std::make_shared<DispatchWorkItem>();
        m_items.emplace(std::pair {m_clock.uptime() + delay.count() / 1000.0, m_sequence++},
                        Entry {item, std::move(work)});
        return item;
    }

    // Moves the clock by `seconds`, running every item that falls due on the way at its time.
    void advance(double seconds)
    {
        const double end = m_clock.uptime() + seconds;
        for (;;) {
            settle();
            if (m_items.empty() || m_items.begin()->first.first > end + 1e-9)
                break;
            auto node = m_items.extract(m_items.begin());
            m_clock.advance(std::max(node.key().first - m_clock.uptime(), 0.0));
            if (!node.mapped().item->isCancelled())
                node.mapped().work();
        }
        m_clock.advance(std::max(end - m_clock.uptime(), 0.0));
        settle();
    }
    // Runs what is due now and the queued resumptions of coroutines.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void runDue() { advance(0); }

private:
    struct Entry
    {
        std::shared_ptr<DispatchWorkItem> item;
        std::function<void()> work;
    };
    ManualClock& m_clock;
    std::map<std::pair<double, quint64>, Entry> m_items;
    quint64 m_sequence = 0;
};

// A point a fake coroutine waits at until the test opens it; resumes inside open().
class ResumeGate
{
public:
    bool isWaiting() const { return bool(m_waiting); }
    // Closes an opened gate again, for the next wait.
    void rearm() { m_open = false; }
    void open()
    {
        m_open = true;
        if (auto waiting = std::exchange(m_waiting, {}))
            waiting.resume();
    }
    auto operator co_await()
    {
        struct Awaiter
        {
            ResumeGate& gate;
            bool await_ready() const { return gate.m_open; }
            void await_suspend(std::coroutine_handle<> h) { gate.m_waiting = h; }
            void await_resume() const { }
        };
        return Awaiter {*this};
    }

private:
    std::coroutine_handle<> m_waiting;
    bool m_open = false;
};

// A voice pipeline whose start and processing finish when the test says so.
class FakePipeline final : public VoicePipeline
{
public:
    QCoro::Task<void> startRecording(QString sessionID, VoiceOutputMode mode,
                                     std::chrono::milliseconds lead,
                                     std::function<void()> beforeCapture) override
    {
        calls << u"start"_qs;
        startedSession = sessionID;
        startedMode = mode;
        startedLead = lead;
        co_await startGate;
        if (startError)
            std::rethrow_exception(startError);
        if (beforeCapture)
            beforeCapture();
        recording = true;
    }
    QCoro::Task<VoiceProcessingResult> stopAndProcess(QString sessionID, VoiceOutputMode mode,
                                                      QString, DictionaryEntries,
                                                      std::function<void()> onCaptureStopped,
                                                      std::function<void()>,
                                                      std::stop_token stop) override
    {
        calls << u"stop"_qs;
        processedSession = sessionID;
        processedMode = mode;
        stopToken = stop;
        recording = false;
        onCaptureStopped();
        if (keepRecording && !saveHeld)
            keptRecording = recoveryStore->save(QByteArray(32000, '\1'), sessionID, mode, {});
        if (gatePerProcessing) {
            processingGates.push_back(std::make_unique<ResumeGate>());
            co_await *processingGates.back();
        } else {
            co_await processGate;
        }
        if (keepRecording && saveHeld)
            keptRecording = recoveryStore->save(QByteArray(32000, '\1'), sessionID, mode, {});
        VoiceProcessingResult out = result;
        if (keptRecording && !out.recoveryID)
            out.recoveryID = keptRecording->id;
        co_return out;
    }
    void cancelRecording(std::optional<QString>) override { calls << u"cancel"_qs; }
    void abandonForRecovery(QString reason, std::optional<QString>) override
    {
        calls << u"abandon:"_qs + reason;
    }
    void requestInputRecoveryIfStalled() override { ++stallChecks; }
    QCoro::Task<VoiceProcessingResult>
    retryRecoveredAudio(VoiceRecoveryItem item, DictionaryEntries, std::stop_token stop) override
    {
        retryStopToken = stop;
        calls << u"retry"_qs;
        co_await processGate;
        VoiceProcessingResult out = result;
        out.recoveryID = item.id;
        co_return out;
    }
    AudioCaptureSnapshot captureSnapshot() const override { return {recording, QString(), 0.25}; }

    ResumeGate startGate;
    ResumeGate processGate;
    // Each processing waits at a gate of its own, in call order, so that the results of two
    // sessions can arrive in either order (each gets `result` as it is when its gate opens).
    bool gatePerProcessing = false;
    std::vector<std::unique_ptr<ResumeGate>> processingGates;
    std::exception_ptr startError;
    VoiceProcessingResult result;
    bool keepRecording = false;
    // The recording's save ends only as the processing returns, as on a slow disk.
    bool saveHeld = false;
    std::shared_ptr<VoiceRecoveryStore> recoveryStore;
    std::optional<VoiceRecoveryItem> keptRecording;
    QStringList calls;
    QString startedSession;
    VoiceOutputMode startedMode = VoiceOutputMode::OralTranscript;
    std::chrono::milliseconds startedLead {-1};
    QString processedSession;
    VoiceOutputMode processedMode = VoiceOutputMode::OralTranscript;
    std::stop_token stopToken;
    std::stop_token retryStopToken;
    bool recording = false;
    int stallChecks = 0;
};

// A desktop whose focus is always one text field (of the application `pid`), of which nothing
// more can be read.
class FocusedFieldBackend final : public AccessibilityBackend
{
public:
    bool isTrusted() override { return true; }
    bool requestTrust() override { return true; }
    std::optional<AccessibleElement> focusedElement() override
    {
        ++focusReads;
        return AccessibleElement(u":1.7"_qs, u"/field"_qs);
    }
    std::optional<AccessibleElement> activeWindow() override { return std::nullopt; }
    AccessibleElementInfo describe(const AccessibleElement&) override { return {}; }
    std::optional<qint32> processId(const AccessibleElement&) override { return pid; }
    std::optional<bool> isFocused(const AccessibleElement&) override { return true; }
    std::vector<AccessibleElement> children(const AccessibleElement&) override { return {}; }
    std::optional<AccessibleElement> window(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    std::optional<QString> text(const AccessibleElement&) override { return std::nullopt; }
    std::optional<TextRange> selectedRange(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    std::optional<TextRange> visibleRange(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    TextRangeRead textInRange(const AccessibleElement&, TextRange) override { return {}; }
    TextInsertionResult insertText(const AccessibleElement&, const QString&) override { return {}; }

    // While `holdsWork`, the work handed to the accessibility thread waits until runHeldWork(),
    // as behind a slow application: its answer comes after whatever the test does meanwhile.
    void post(std::function<void()> work) override
    {
        if (holdsWork)
            held.push_back(std::move(work));
        else
            AccessibilityBackend::post(std::move(work));
    }
    // Runs what was held; from then on work runs at once again.
    void runHeldWork()
    {
        holdsWork = false;
        for (auto& work : std::exchange(held, {}))
            work();
    }

    qint32 pid = 4242;
    int focusReads = 0;
    bool holdsWork = false;
    std::vector<std::function<void()>> held;
};

class RecordingCues final : public CuePlayer
{
public:
    // Any thread (the hook's thread plays the start cue at the key).
    void play(Cue cue) override
    {
        std::lock_guard lock(m_lock);
        played.push_back(cue);
        if (cue == Cue::Start)
            startPlayedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    // Any thread (the capture thread quiets the cues before capture starts).
    void quietForCapture() override
    {
        quietedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    // Read on the main thread once the other threads that play are done (joined).
    std::vector<Cue> played;
    // When the start cue was last played, and the cues last quieted (steady clock ticks); 0
    // before.
    std::atomic<std::chrono::steady_clock::rep> startPlayedAt = 0;
    std::atomic<std::chrono::steady_clock::rep> quietedAt = 0;

private:
    std::mutex m_lock;
};

} // namespace velliper::test

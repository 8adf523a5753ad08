#pragma once

#include "textprocessing/AccessibilityTextTargetSearch.h"
#include "textprocessing/HotwordEditSnapshotBuffer.h"
#include "textprocessing/HotwordTextTarget.h"
#include "textprocessing/ObservationClock.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velliper {

// Watches the text element of another application after a dictation result was typed into it,
// records the texts the user's corrections leave there, and when the observation ends hands at
// most one pair (original text, edited text) to a handler.
//
// One observation: start() looks for the typed text in the target (seeding, at most 2.2 s, moving
// to another element of the same window or process when the text shows up there), then polls the
// element every 0.3 s and records every changed text in its edit buffer until it ends: 12 s after
// start ("timeout"), the typed text not found ("seed_not_found", no hand-over), two unreadable
// polls in a row ("target_unreadable"), the focus in another process ("focus_left"), the field
// emptied ("input_cleared"), finishAndStop(reason), or stop() (no hand-over).
//
// One thread only, the one that calls it: the clock's timers fire there and the handler is called
// there, synchronously inside a poll or finishAndStop(), before the observer stops. The handler may
// start or stop the observer again. Accessibility reads block for at most the backend's time-out
// each, so the program runs it on the backend's thread (FocusedTextObservation).
class FocusedTextHotwordObserver
{
public:
    using TextTarget = HotwordTextTarget;
    using Snapshot = HotwordTextSnapshot;
    using StableEditHandler = std::function<void(const QString& original, const QString& edited)>;

    static constexpr std::chrono::milliseconds kPollInterval {300};
    static constexpr std::chrono::milliseconds kObserveDuration {12000};
    static constexpr std::chrono::milliseconds kSeedAppearGrace {2200};
    static constexpr std::chrono::milliseconds kStableEditDelay {1200};
    static constexpr int kCaptureFailureFlushThreshold = 2;
    static constexpr int kContextRadius = 28;

    explicit FocusedTextHotwordObserver(std::shared_ptr<AccessibilityBackend> backend
                                        = AccessibilityBackend::shared(),
                                        std::shared_ptr<ObservationClock> clock
                                        = ObservationClock::system());
    ~FocusedTextHotwordObserver();

    FocusedTextHotwordObserver(const FocusedTextHotwordObserver&) = delete;
    FocusedTextHotwordObserver& operator=(const FocusedTextHotwordObserver&) = delete;

    // The element to watch after the next insertion; none without accessibility or a focus.
    std::optional<TextTarget> captureCurrentTarget();
    void start(const QString& seedText, const std::optional<TextTarget>& target,
               StableEditHandler onStableEdit);
    // Ends at once without hand-over.
    void stop();
    // Ends with hand-over; `reason` names the end in the log and the flush.
    void finishAndStop(const QString& reason);
    // Whether the target's text contains `text` (none: it may; false: it is missing).
    std::optional<bool> standardValueContains(const QString& text,
                                              const std::optional<TextTarget>& target) const;

    const std::shared_ptr<AccessibilityBackend>& backend() const
    {
        return m_search.sharedBackend();
    }
    bool isObserving() const { return m_timer != nullptr; }
    const std::optional<TextTarget>& observedTarget() const { return m_observedTarget; }
    const HotwordEditSnapshotBuffer& snapshotBuffer() const { return m_snapshotBuffer; }

private:
    void poll(const QString& seedText);
    void endWith(const QString& reason);
    void anchor(const Snapshot& snapshot, const QString& seedText);
    std::optional<Snapshot> captureSnapshot();
    std::optional<Snapshot> captureSnapshot(const AccessibleElement& element);
    TextRangeRead textWindowAroundSelectionProbe(const AccessibleElement& element,
                                                 const std::optional<TextRange>& selection) const;
    QString windowText(const Snapshot& snapshot) const;
    std::optional<Snapshot> rebindTargetContainingSeed(const QString& seed);
    void saveFinalEditCandidateIfNeeded(const QString& text);
    void scheduleStableFlush();
    bool flushPendingTransitions(const QString& reason);
    bool hasLastValid() const { return !m_snapshotBuffer.editCandidates().isEmpty(); }
    double now() const { return m_clock->now(); }

    AccessibilityTextTargetSearch m_search;
    std::shared_ptr<ObservationClock> m_clock;
    std::unique_ptr<ObservationClock::Timer> m_timer;
    std::unique_ptr<ObservationClock::Timer> m_pendingStableFlush;
    StableEditHandler m_onStableEditHandler;
    std::optional<Snapshot> m_baseline;
    std::optional<double> m_expiresAt;
    HotwordEditSnapshotBuffer m_snapshotBuffer {10};
    std::optional<QString> m_seededSegment;
    std::optional<double> m_waitingForSeedUntil;
    std::optional<QString> m_lastDiagnosticElementSignature;
    std::optional<TextTarget> m_observedTarget;
    int m_consecutiveCaptureFailures = 0;
    quint64 m_generation = 0; // counts starts and stops: a handler may start the next observation
};

} // namespace velliper

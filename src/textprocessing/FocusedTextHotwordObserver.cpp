/*
 * Watches a text element after text was typed into it and hands the original and a later edit of
 * it to a handler. captureCurrentTarget() picks the element, start() arms a repeating poll, and
 * poll() first waits for the typed text to appear, then offers changed texts to m_snapshotBuffer.
 * Timeout, an unreadable element, focus in another process, emptied text or finishAndStop() end
 * the observation with a flush; a bare stop() or a seed that never appeared ends it without one.
 * m_generation tells an ending whether the handler has meanwhile stopped or replaced the
 * observation.
 */
#include "textprocessing/FocusedTextHotwordObserver.h"

#include "foundation/Logging.h"
#include "foundation/Text.h"
#include "foundation/TextOffsets.h"
#include "textprocessing/LocalHotwordRules.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

void log(const QString& line)
{
    qCInfo(lcHotword).noquote() << line;
}

QString boolWord(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

double seconds(std::chrono::milliseconds duration)
{
    // Converts to fractional seconds, so 250 ms gives 0.25 rather than 0.
    return std::chrono::duration<double>(duration).count();
}

} // namespace

FocusedTextHotwordObserver::FocusedTextHotwordObserver(
    std::shared_ptr<AccessibilityBackend> backend, std::shared_ptr<ObservationClock> clock)
    : m_search(std::move(backend))
    , m_clock(std::move(clock))
{ }

FocusedTextHotwordObserver::~FocusedTextHotwordObserver() = default;

std::optional<FocusedTextHotwordObserver::TextTarget>
FocusedTextHotwordObserver::captureCurrentTarget()
{
    AccessibilityBackend& backend = m_search.backend();
    // An answer not yet come is no refusal.
    if (!backend.mayBeTrusted()) {
        log(u"[Hotword][Target] capture.skip reason=accessibility_untrusted"_s);
        return std::nullopt;
    }
    QString stage = u"target_source"_s;
    std::optional<AccessibleElement> source = m_search.focusedElement();
    if (!source) {
        log(u"[Hotword][Target] capture.fail reason=no_focused_element"_s);
        // The stage name shows in the diagnostics which of the two lookups supplied the source.
        stage = u"target_frontmost"_s;
        source = m_search.frontmostSearchRoot();
        if (!source) {
            log(u"[Hotword][Target] capture.fail reason=no_frontmost_root"_s);
            return std::nullopt;
        }
    }
    m_search.logFocusedElementDiagnostics(*source, stage);
    // If the search resolves nothing better, the source stands in for itself, so a returned target
    // always has a resolved element. The source is kept beside it as the starting point for
    // rebindTargetContainingSeed(), and its process id lets poll() notice when focus has left.
    const AccessibleElement resolved = m_search.resolveTextTarget(*source).value_or(*source);
    m_search.logTargetCapture(*source, resolved);
    return TextTarget {*source, resolved, backend.processId(*source)};
}

void FocusedTextHotwordObserver::start(const QString& seedText,
                                       const std::optional<TextTarget>& target,
                                       StableEditHandler onStableEdit)
{
    // Ends a running observation without handing over its edits; a caller who wants them calls
    // finishAndStop() first. As this precedes the checks, a start refused below leaves nothing
    // running.
    stop();
    if (!m_search.backend().mayBeTrusted())
        return;
    const QString trimmed = seedText.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!target) {
        log(u"[Hotword] observer.skip reason=no_bound_target"_s);
        return;
    }
    ++m_generation;
    m_onStableEditHandler = std::move(onStableEdit);
    m_observedTarget = target;
    m_seededSegment = trimmed;
    // The buffer gets the seed as given, while lookups in an element's text use the trimmed
    // m_seededSegment.
    m_snapshotBuffer.reset(seedText);
    // Provisional, and possibly empty if the element cannot be read yet; anchor() replaces it once
    // the typed text has shown up.
    m_baseline = captureSnapshot();
    m_search.logFocusedElementDiagnostics(target->resolvedElement, u"start_target"_s);
    // Both periods begin now, so the wait for the seed uses up part of the observation time.
    m_waitingForSeedUntil = now() + seconds(kSeedAppearGrace);
    m_expiresAt = now() + seconds(kObserveDuration);
    log(u"[Hotword] observer.start duration=%1s"_s.arg(formatFixed(seconds(kObserveDuration), 6)));
    m_timer = m_clock->repeat(kPollInterval, [this, seedText] { poll(seedText); });
}

void FocusedTextHotwordObserver::stop()
{
    // Advancing the number tells finishAndStop() or endWith(), if one of them is further up the
    // call stack, that its observation is gone.
    ++m_generation;
    m_timer.reset();
    m_pendingStableFlush.reset();
    m_onStableEditHandler = nullptr;
    m_baseline.reset();
    m_expiresAt.reset();
    m_snapshotBuffer.reset(std::nullopt);
    m_seededSegment.reset();
    m_waitingForSeedUntil.reset();
    m_lastDiagnosticElementSignature.reset();
    m_observedTarget.reset();
    m_consecutiveCaptureFailures = 0;
}

void FocusedTextHotwordObserver::finishAndStop(const QString& reason)
{
    // After stop() both are empty, so a call with no observation running, or a repeated one, ends
    // here.
    if (!m_timer && !m_onStableEditHandler)
        return;
    m_pendingStableFlush.reset();
    log(u"[Hotword] observer.finish reason=%1 has_last_valid=%2"_s.arg(reason,
                                                                       boolWord(hasLastValid())));
    const quint64 generation = m_generation;
    flushPendingTransitions(reason);
    // The handler may have started the next observation; that one stays.
    if (generation == m_generation)
        stop();
}

std::optional<bool>
FocusedTextHotwordObserver::standardValueContains(const QString& text,
                                                  const std::optional<TextTarget>& target) const
{
    return m_search.standardValueContains(text, target);
}

void FocusedTextHotwordObserver::endWith(const QString& reason)
{
    m_pendingStableFlush.reset();
    // Noted before the flush, because the handler runs inside it and may call start(). That
    // advances the number twice, once through stop(): 7 before and 9 after means a new observation
    // is running, which a stop() here would end.
    const quint64 generation = m_generation;
    flushPendingTransitions(reason);
    if (generation == m_generation)
        stop();
}

void FocusedTextHotwordObserver::anchor(const Snapshot& snapshot, const QString& seedText)
{
    // Ends the waiting phase. The buffer starts afresh from the seed, and the element's present
    // text becomes the baseline, so whatever already stood around the seed does not count as a
    // change.
    m_waitingForSeedUntil.reset();
    m_baseline = snapshot;
    m_snapshotBuffer.reset(seedText);
}

void FocusedTextHotwordObserver::poll(const QString& seedText)
{
    const QString transitions = QString::number(m_snapshotBuffer.pendingTransitions().size());
    // Tested before anything else, so the deadline also ends observations whose element cannot be
    // read or whose seed is still awaited.
    if (!m_expiresAt || now() > *m_expiresAt) {
        log(u"[Hotword] observer.stop reason=timeout transitions=%1"_s.arg(transitions));
        endWith(u"timeout"_s);
        return;
    }
    // While seeding, the typed text may show up in another element first; the search may move
    // the target there. When it finds nothing, this poll does not search again.
    bool searchedInVain = false;
    // A target moved here is already the one that the capture below reads in the same poll.
    if (m_waitingForSeedUntil)
        searchedInVain = !rebindTargetContainingSeed(*m_seededSegment);

    const std::optional<Snapshot> snapshot = captureSnapshot();
    if (!snapshot) {
        ++m_consecutiveCaptureFailures;
        // Only failures in a row count, as a readable poll sets the number back to 0. While the
        // seed is awaited they end nothing; on that path the overall deadline limits the wait.
        if (!m_waitingForSeedUntil
            && m_consecutiveCaptureFailures >= kCaptureFailureFlushThreshold) {
            log(u"[Hotword] observer.flush reason=target_unreadable failures=%1 "
                u"has_last_valid=%2"_s.arg(m_consecutiveCaptureFailures)
                    .arg(boolWord(hasLastValid())));
            endWith(u"target_unreadable"_s);
        }
        return;
    }
    m_consecutiveCaptureFailures = 0;

    if (m_waitingForSeedUntil) {
        if (snapshot->text.contains(*m_seededSegment)) {
            anchor(*snapshot, seedText);
            log(u"[Hotword] observer.seed.anchored text_len=%1"_s.arg(
                graphemeCount(snapshot->text)));
            return;
        }
        // Reached when the search above did find the seed but the capture after it no longer shows
        // it, for instance because the text changed between the two reads. One more search is made
        // then.
        if (!searchedInVain) {
            if (const auto rebound = rebindTargetContainingSeed(*m_seededSegment);
                rebound && rebound->text.contains(*m_seededSegment)) {
                anchor(*rebound, seedText);
                log(u"[Hotword] observer.seed.anchored.rebound text_len=%1"_s.arg(
                    graphemeCount(rebound->text)));
                return;
            }
        }
        // Tested after the attempts, so a seed that appears on the last poll is still accepted.
        // The plain stop() hands nothing over, since without an anchored seed there is no edit to
        // measure.
        if (now() > *m_waitingForSeedUntil) {
            log(u"[Hotword] observer.stop reason=seed_not_found"_s);
            stop();
        }
        return;
    }

    // Focus moving within the same process ends nothing. An unknown focus or process id is not
    // taken as leaving either; only a known, different id is.
    if (m_observedTarget && m_observedTarget->sourcePID) {
        if (const auto focused = m_search.focusedElement()) {
            const auto pid = m_search.backend().processId(*focused);
            if (pid && *pid != *m_observedTarget->sourcePID) {
                log(u"[Hotword] observer.flush reason=focus_left has_last_valid=%1"_s.arg(
                    boolWord(hasLastValid())));
                endWith(u"focus_left"_s);
                return;
            }
        }
    }

    if (!m_baseline) {
        m_baseline = snapshot;
        return;
    }
    if (m_baseline->text == snapshot->text)
        return;
    // Text that looks like pinyin still being composed is not offered to the buffer. The baseline
    // moves on all the same, so the characters finally committed differ from it and count as a
    // change in a later poll. Where a selection is known, only the text around it is judged, so
    // Latin text elsewhere in a long document does not decide.
    if (LocalHotwordRules::isLikelyPinyinInput(windowText(*snapshot))) {
        log(u"[Hotword] observer.skip reason=composition_noise"_s);
        m_baseline = snapshot;
        return;
    }
    saveFinalEditCandidateIfNeeded(snapshot->text);
    m_baseline = snapshot;
    // Blank text ends the observation at once instead of waiting for the deadline; the flush can
    // still hand over an edit saved earlier.
    if (!snapshot->text.trimmed().isEmpty()) {
        scheduleStableFlush();
        return;
    }
    log(u"[Hotword] observer.flush reason=input_cleared transitions=%1 "
        u"has_last_valid=%2"_s.arg(m_snapshotBuffer.pendingTransitions().size())
            .arg(boolWord(hasLastValid())));
    endWith(u"input_cleared"_s);
}

std::optional<FocusedTextHotwordObserver::Snapshot> FocusedTextHotwordObserver::captureSnapshot()
{
    if (!m_observedTarget) {
        log(u"[Hotword][Diag] capture.fail reason=no_bound_target"_s);
        return std::nullopt;
    }
    const AccessibleElement element = m_observedTarget->resolvedElement;
    m_search.logFocusedElementIfChanged(element, u"capture_target"_s,
                                        m_lastDiagnosticElementSignature);
    return captureSnapshot(element);
}

std::optional<FocusedTextHotwordObserver::Snapshot>
FocusedTextHotwordObserver::captureSnapshot(const AccessibleElement& element)
{
    // Reads the element in up to three ways: its whole value, a window around the selection and
    // the visible range. The later ones are tried even when the value is there, because the probe
    // log reports the lengths and errors of all of them.
    AccessibilityBackend& backend = m_search.backend();
    const std::optional<TextRange> selection = backend.selectedRange(element);
    const std::optional<QString> value = backend.text(element);
    const TextRangeRead window = textWindowAroundSelectionProbe(element, selection);
    TextRangeRead visible;
    if (const auto visibleRange = backend.visibleRange(element))
        visible = m_search.stringForRangeProbe(element, *visibleRange);
    const auto length = [](const std::optional<QString>& text) -> std::optional<qsizetype> {
        if (!text)
            return std::nullopt;
        return graphemeCount(*text);
    };
    m_search.logCaptureProbe(element, selection, length(value), length(window.text),
                             length(visible.text), window.error, visible.error);
    // Only a missing answer falls through to the next source. An empty value still wins over the
    // window, which is how poll() gets to see a cleared field.
    const std::optional<QString> text = value ? value : window.text ? window.text : visible.text;
    if (!text)
        return std::nullopt;
    return Snapshot {*text, selection};
}

TextRangeRead FocusedTextHotwordObserver::textWindowAroundSelectionProbe(
    const AccessibleElement& element, const std::optional<TextRange>& selection) const
{
    if (!selection)
        return {};
    // Positions are UTF-16 units of the element's text, so the typed text is measured in them.
    const qsizetype lead = kContextRadius + (m_seededSegment ? m_seededSegment->size() : 0);
    // The lead is longer than the tail by the seed's length, so that with the caret right behind
    // the typed text all of it lies in the window. With a radius of 20, say, a seed of 5 units and
    // a caret at 100, the range runs from 75 to 120. Near the beginning it starts at 0.
    const qsizetype start = std::max<qsizetype>(0, selection->location - lead);
    const qsizetype end = std::max<qsizetype>(
        selection->location, selection->location + selection->length + kContextRadius);
    return m_search.stringForRangeProbe(element, TextRange {start, end - start});
}

QString FocusedTextHotwordObserver::windowText(const Snapshot& snapshot) const
{
    if (!snapshot.selection || snapshot.text.isEmpty())
        return snapshot.text;
    const QString& text = snapshot.text;
    const CharacterList characters(text);
    const qsizetype n = characters.size();
    // The selection counts UTF-16 units but CharacterList counts graphemes, so both edges are
    // converted. Rounding the start down and the end up keeps a character whole when an edge cuts
    // through it: with a two-unit emoji at the front, unit 1 becomes 0 as a start and 1 as an end.
    // The clamps keep positions past the end of the text within 0 to n.
    const qsizetype s = std::clamp<qsizetype>(
        graphemeOffsetFromUtf16(text, snapshot.selection->location, GraphemeRounding::Down), 0, n);
    const qsizetype selectionEnd = graphemeOffsetFromUtf16(
        text, snapshot.selection->location + std::max<qsizetype>(0, snapshot.selection->length),
        GraphemeRounding::Up);
    const qsizetype e = std::max(s, std::min(n, selectionEnd));
    return characters.text(std::max<qsizetype>(0, s - kContextRadius),
                           std::min(n, e + kContextRadius));
}

std::optional<FocusedTextHotwordObserver::Snapshot>
FocusedTextHotwordObserver::rebindTargetContainingSeed(const QString& seed)
{
    if (!m_observedTarget)
        return std::nullopt;
    std::optional<AccessibleElement> found;
    std::optional<Snapshot> foundSnapshot;
    // The search sets out from the original element, not the resolved one, so an earlier rebinding
    // does not shift it. The visitor accepts, by returning true, a candidate that is usable,
    // readable and contains the seed.
    m_search.visitTargetCandidates(m_observedTarget->originalElement,
                                   [&](const AccessibleElement& candidate) {
                                       if (!m_search.isUsableTextTarget(candidate))
                                           return false;
                                       auto snapshot = captureSnapshot(candidate);
                                       if (!snapshot || !snapshot->text.contains(seed))
                                           return false;
                                       found = candidate;
                                       foundSnapshot = std::move(snapshot);
                                       return true;
                                   });
    if (!found)
        return std::nullopt;
    // The seed turned up in the element already observed, so there is nothing to move and only its
    // fresh snapshot is returned.
    if (*found == m_observedTarget->resolvedElement)
        return foundSnapshot;
    const QString oldSignature = m_search.elementSignature(m_observedTarget->resolvedElement);
    m_observedTarget->resolvedElement = *found;
    // The remembered signature belongs to the old element; without it the next capture logs the
    // new one as changed.
    m_lastDiagnosticElementSignature.reset();
    log(u"[Hotword][Target] rebound old=%1 new=%2 text_len=%3"_s
            .arg(oldSignature, m_search.elementSignature(*found))
            .arg(graphemeCount(foundSnapshot->text)));
    m_search.logFocusedElementDiagnostics(*found, u"rebound_target"_s);
    return foundSnapshot;
}

void FocusedTextHotwordObserver::saveFinalEditCandidateIfNeeded(const QString& text)
{
    const auto& original = m_snapshotBuffer.fixedOriginalText();
    // In the log, -1 marks a missing original, which 0 could not be told from an empty one.
    const qsizetype originalLength = original ? graphemeCount(*original) : -1;
    const qsizetype editedLength = graphemeCount(text);
    // The buffer judges the text: it returns a reason when it refuses it and nothing when it has
    // saved it.
    const auto rejection = m_snapshotBuffer.saveIfValid(text);
    if (!rejection) {
        log(u"[Hotword] snapshot.saved original_len=%1 edited_len=%2"_s.arg(originalLength)
                .arg(editedLength));
        return;
    }
    log(u"[Hotword] snapshot.skip reason=%1 original_len=%2 edited_len=%3"_s
            .arg(rawValue(*rejection))
            .arg(originalLength)
            .arg(editedLength));
}

void FocusedTextHotwordObserver::scheduleStableFlush()
{
    // The new handle takes the place of the earlier one, so the delay counts from the latest
    // change. The timer check inside covers a call that comes after the observation has ended.
    m_pendingStableFlush = m_clock->after(kStableEditDelay, [this] {
        if (!m_timer)
            return;
        // Nothing is handed over here: the pair goes when the observation ends.
        log(u"[Hotword] observer.stable_continue transitions=%1 has_valid=%2"_s
                .arg(m_snapshotBuffer.pendingTransitions().size())
                .arg(boolWord(hasLastValid())));
    });
}

bool FocusedTextHotwordObserver::flushPendingTransitions(const QString& reason)
{
    if (!m_onStableEditHandler) {
        log(u"[Hotword] observer.flush.skip reason=no_callback trigger=%1"_s.arg(reason));
        return false;
    }
    // A copy: the handler may stop or restart this observer, which drops the stored one.
    const StableEditHandler handler = m_onStableEditHandler;
    QString original;
    QString edited;
    // Both texts are copied out while the buffer reports them, so that the log lines below can
    // still describe the pair after the handler has reset the buffer through stop() or start().
    const auto result = m_snapshotBuffer.flush([&](const QString& from, const QString& to) {
        original = from;
        edited = to;
        handler(from, to);
    });
    using Outcome = HotwordEditSnapshotBuffer::FlushOutcome;
    const auto handedOver = [&](const QString& head) {
        // Extracted for the log alone: the handler has already received the two full texts, not
        // these pairs.
        const auto pairs = LocalHotwordRules::extractPairs(original, edited, 10);
        log(head
            + u" local_pairs=%1 original_len=%2 edited_len=%3"_s.arg(pairs.size())
                  .arg(graphemeCount(original))
                  .arg(graphemeCount(edited)));
    };
    if (const auto* used = std::get_if<HotwordEditSnapshotBuffer::UsedCandidate>(&result)) {
        handedOver(u"[Hotword] observer.flush.use_candidate trigger=%1 "
                   u"saved_reason=%2"_s.arg(reason, used->savedReason));
        return true;
    }
    const char* skip = nullptr;
    // Each case either returns or names its reason, so skip is set by the time it is logged. A
    // further outcome would need a case of its own here.
    switch (std::get<Outcome>(result)) {
    case Outcome::SelectedTransition:
        handedOver(u"[Hotword] observer.flush.select trigger=%1"_s.arg(reason));
        return true;
    case Outcome::AlreadyFlushed:
        skip = "already_flushed";
        break;
    case Outcome::NoTransitions:
        skip = "no_transitions";
        break;
    case Outcome::NoFixedOriginal:
        skip = "no_fixed_original";
        break;
    case Outcome::NoChangedTransition:
        skip = "no_changed_transition";
        break;
    }
    log(u"[Hotword] observer.flush.skip reason=%1 trigger=%2"_s.arg(QLatin1String(skip), reason));
    return false;
}

} // namespace velliper

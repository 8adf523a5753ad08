/*
 * Collects the edits of one typed text and picks the one to hand out. reset() sets the original;
 * saveIfValid() puts an observed text through the upload decision and then the overlap test, and
 * appends a survivor to both lists. flush() picks the candidate with the most unchanged context,
 * marks the round as finished and emits the pair. After that it emits nothing until reset() clears
 * the flag.
 */
#include "textprocessing/HotwordEditSnapshotBuffer.h"

using namespace Qt::StringLiterals;

namespace velliper {

using LocalHotwordRules::EditedSnapshotRejectionReason;

HotwordEditSnapshotBuffer::HotwordEditSnapshotBuffer(qsizetype maxTokenLength)
    : m_maxTokenLength(maxTokenLength)
{ }

void HotwordEditSnapshotBuffer::reset(std::optional<QString> fixedOriginalText)
{
    m_fixedOriginalText = std::move(fixedOriginalText);
    m_pendingTransitions.clear();
    m_editCandidates.clear();
    m_didFlushFinalEdit = false;
    m_nextObservedIndex = 0;
}

qsizetype HotwordEditSnapshotBuffer::contextOverlap(const QString& original, const QString& edited)
{
    const CharacterList source(LocalHotwordRules::normalized(original));
    const CharacterList target(LocalHotwordRules::normalized(edited));
    if (source.size() == 0 || target.size() == 0)
        return 0;
    // A source of 10 characters whose changed range runs from 4 to 6 gives 4 + (10 - 6) = 8.
    const auto range = LocalHotwordRules::diffRange(source, target);
    // The prefix plus the suffix.
    return range.sourceStart + (source.size() - range.sourceEnd);
}

bool HotwordEditSnapshotBuffer::hasEnoughContextOverlap(qsizetype overlap, const QString& original,
                                                        const QString& edited)
{
    const QString o = LocalHotwordRules::normalized(original);
    const QString e = LocalHotwordRules::normalized(edited);
    if (o.isEmpty() || e.isEmpty())
        return false;
    const qsizetype n = CharacterList(o).size();
    qsizetype required = 0;
    // The demand depends on the original's length alone: 3 characters need 1 unchanged, 8 need 2,
    // 12 need 12 / 6 = 2, 18 need 3, and from 24 on it stays at 4.
    if (n <= 4)
        required = 1;
    else if (n <= 11)
        required = 2;
    else
        required = std::min<qsizetype>(n / 6, 4);
    return overlap >= required;
}

std::optional<HotwordEditSnapshotBuffer::EditCandidate>
HotwordEditSnapshotBuffer::bestCandidate(const QString& original) const
{
    std::optional<EditCandidate> best;
    for (const EditCandidate& candidate : m_editCandidates) {
        if (candidate.text == original)
            continue;
        // A tie goes to the later edit: overlaps 5, 7, 7 at indexes 0, 1, 2 select index 2.
        if (!best || candidate.contextOverlap > best->contextOverlap
            || (candidate.contextOverlap == best->contextOverlap
                && candidate.observedIndex > best->observedIndex))
            best = candidate;
    }
    return best;
}

std::optional<EditedSnapshotRejectionReason>
HotwordEditSnapshotBuffer::saveIfValid(const QString& edited)
{
    if (!m_fixedOriginalText)
        return EditedSnapshotRejectionReason::NoChange;
    const auto decision
        = LocalHotwordRules::uploadDecision(*m_fixedOriginalText, edited, m_maxTokenLength);
    if (const auto* reason = std::get_if<EditedSnapshotRejectionReason>(&decision)) {
        // Only this rejection also discards what was saved before; after another one the earlier
        // edits remain available to flush().
        if (*reason == EditedSnapshotRejectionReason::PinyinLike) {
            m_pendingTransitions.clear();
            m_editCandidates.clear();
        }
        return *reason;
    }
    // The number is used up even if the overlap test then fails, so saved indexes can have gaps;
    // bestCandidate() needs only their order.
    const qsizetype index = m_nextObservedIndex++;
    const qsizetype overlap = contextOverlap(*m_fixedOriginalText, edited);
    if (!hasEnoughContextOverlap(overlap, *m_fixedOriginalText, edited))
        return EditedSnapshotRejectionReason::NoValidDiff;
    m_pendingTransitions.append({*m_fixedOriginalText, edited});
    m_editCandidates.append({edited, u"valid_edit"_s, index, overlap});
    return std::nullopt;
}

HotwordEditSnapshotBuffer::FlushResult HotwordEditSnapshotBuffer::flush(const Emit& emit)
{
    if (m_didFlushFinalEdit)
        return FlushOutcome::AlreadyFlushed;
    if (!m_fixedOriginalText)
        return m_pendingTransitions.isEmpty() ? FlushOutcome::NoTransitions
                                              : FlushOutcome::NoFixedOriginal;
    const QString original = *m_fixedOriginalText;
    if (const auto candidate = bestCandidate(original)) {
        // The state is settled before emit, because the handler may begin a new observation and
        // reset this buffer; writes after the call would overwrite the fresh state. The candidate
        // is a copy, so clearing the list does not affect it.
        m_pendingTransitions.clear();
        m_editCandidates.clear();
        m_didFlushFinalEdit = true;
        m_fixedOriginalText = candidate->text;
        emit(original, candidate->text);
        return UsedCandidate {candidate->reason};
    }
    // The flag stays false here, so an edit saved later can still be flushed.
    if (m_pendingTransitions.isEmpty())
        return FlushOutcome::NoTransitions;
    for (auto it = m_pendingTransitions.crbegin(); it != m_pendingTransitions.crend(); ++it) {
        if (it->edited == original)
            continue;
        const QString edited = it->edited;
        m_pendingTransitions.clear();
        m_editCandidates.clear();
        m_didFlushFinalEdit = true;
        m_fixedOriginalText = edited;
        emit(original, edited);
        return FlushOutcome::SelectedTransition;
    }
    m_pendingTransitions.clear();
    return FlushOutcome::NoChangedTransition;
}

} // namespace velliper

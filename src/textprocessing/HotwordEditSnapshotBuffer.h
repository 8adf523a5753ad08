#pragma once

#include "textprocessing/LocalHotwordRules.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace velliper {

// The edits seen during one observation of a typed text, and the choice of the final one.
// A value owned by the focused-text observer; no locking, one thread at a time.
//
// Idle (no original): nothing is saved. Collecting (after reset with the typed text): every edit
// that passes the upload decision with enough unchanged context is saved; a pinyin-like edit drops
// everything saved so far. Flushed: the final edit was handed out once; later flushes hand out
// nothing until the next reset.
class HotwordEditSnapshotBuffer
{
public:
    struct EditCandidate
    {
        QString text; // the edited text as observed
        QString reason; // always "valid_edit"
        qsizetype observedIndex = 0;
        qsizetype contextOverlap = 0; // unchanged characters
        bool operator==(const EditCandidate&) const = default;
    };

    struct Transition
    {
        QString original;
        QString edited;
        bool operator==(const Transition&) const = default;
    };

    // What flush() did.
    struct UsedCandidate
    {
        QString savedReason;
        bool operator==(const UsedCandidate&) const = default;
    };
    enum class FlushOutcome {
        SelectedTransition,
        AlreadyFlushed,
        NoTransitions,
        NoFixedOriginal,
        NoChangedTransition,
    };
    using FlushResult = std::variant<UsedCandidate, FlushOutcome>;

    using Emit = std::function<void(const QString& original, const QString& edited)>;

    explicit HotwordEditSnapshotBuffer(qsizetype maxTokenLength = 10);

    const std::optional<QString>& fixedOriginalText() const { return m_fixedOriginalText; }
    const QList<Transition>& pendingTransitions() const { return m_pendingTransitions; }
    const QList<EditCandidate>& editCandidates() const { return m_editCandidates; }
    bool didFlushFinalEdit() const { return m_didFlushFinalEdit; }
    qsizetype nextObservedIndex() const { return m_nextObservedIndex; }
    qsizetype maxTokenLength() const { return m_maxTokenLength; }

    void reset(std::optional<QString> fixedOriginalText);
    // Saves the edited text (exactly as given) when it is a valid candidate; otherwise the reason.
    std::optional<LocalHotwordRules::EditedSnapshotRejectionReason>
    saveIfValid(const QString& edited);
    // Chooses the final edit and calls `emit` with it before returning, at most once per reset.
    FlushResult flush(const Emit& emit);

    // Unchanged characters of the two normalised texts (common prefix and suffix).
    static qsizetype contextOverlap(const QString& original, const QString& edited);
    // 1 for an original of up to 4 characters, 2 up to 11, then n / 6 up to 4.
    static bool hasEnoughContextOverlap(qsizetype overlap, const QString& original,
                                        const QString& edited);

private:
    std::optional<EditCandidate> bestCandidate(const QString& original) const;

    std::optional<QString> m_fixedOriginalText;
    QList<Transition> m_pendingTransitions;
    QList<EditCandidate> m_editCandidates;
    bool m_didFlushFinalEdit = false;
    qsizetype m_nextObservedIndex = 0;
    qsizetype m_maxTokenLength;
};

} // namespace velliper

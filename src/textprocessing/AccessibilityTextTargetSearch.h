#pragma once

#include "platform/AccessibilityBackend.h"
#include "textprocessing/HotwordTextTarget.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velliper {

// The element-level work of the focused-text observer on the accessibility backend: reads, walks
// of the element tree breadth first within depth and node limits, the text-target test, the
// resolution of the watched element and of the elements that may hold a typed text, element
// signatures, and the diagnostic lines of the "Hotword" log.
//
// A value: copies share the backend. Each call runs on the calling thread and waits on the
// backend, so the program calls it on the backend's own thread (AccessibilityBackend::post).
// Nothing throws: a failed read is an absent value or an empty list and the
// search goes on with the next element. Each read may block for the backend's time-out; every walk
// is bounded.
class AccessibilityTextTargetSearch
{
public:
    // The limits of the call sites.
    static constexpr int kResolveDepth = 6;
    static constexpr int kResolveNodes = 120;
    static constexpr int kResolveWindowDepth = 8;
    static constexpr int kResolveWindowNodes = 180;
    static constexpr int kCandidateDepth = 6;
    static constexpr int kCandidateNodes = 160;
    static constexpr int kSummaryDepth = 2;
    static constexpr int kSummaryNodes = 60;

    explicit AccessibilityTextTargetSearch(std::shared_ptr<AccessibilityBackend> backend);

    AccessibilityBackend& backend() const { return *m_backend; }
    const std::shared_ptr<AccessibilityBackend>& sharedBackend() const { return m_backend; }

    std::optional<AccessibleElement> focusedElement() const;
    // The active window of the application in front (AT-SPI knows no main window apart from it).
    std::optional<AccessibleElement> frontmostSearchRoot() const;

    // A range of the element's text: (no text, no error) for a negative location or a length
    // below 1, else the text or the read's error.
    TextRangeRead stringForRangeProbe(const AccessibleElement& element, TextRange range) const;

    std::vector<AccessibleElement> childElements(const AccessibleElement& element) const;
    // The first occurrence of every element, in order.
    static std::vector<AccessibleElement> uniqueElements(std::vector<AccessibleElement> elements);
    // The elements below `root` (not the root), breadth first, at most `maxNodes`.
    std::vector<AccessibleElement> descendants(const AccessibleElement& root, int maxDepth,
                                               int maxNodes) const;
    std::optional<AccessibleElement>
    firstDescendant(const AccessibleElement& root, int maxDepth, int maxNodes,
                    const std::function<bool(const AccessibleElement&)>& matching) const;

    bool isUsableTextTarget(const AccessibleElement& element) const;
    // The element itself when usable, else a focused usable element below it, below its window,
    // or its window.
    std::optional<AccessibleElement> resolveTextTarget(const AccessibleElement& element) const;
    // The elements that may hold the typed text, of the original element's process only: the
    // original element, its window and the active window of its process, each followed by its
    // descendants, every element once.
    std::vector<AccessibleElement> targetCandidateElements(const AccessibleElement& original) const;
    // The same candidates in the same order, handed to `visit` one by one until it returns true:
    // a search that stops at its first match walks no further than needed.
    void visitTargetCandidates(const AccessibleElement& original,
                               const std::function<bool(const AccessibleElement&)>& visit) const;

    // "<pid>|<application>|<role>|<subrole>", "nil" for what cannot be read (pid -1).
    QString elementSignature(const AccessibleElement& element) const;
    // Whether the target's whole text contains `text`; none without a target or a readable text.
    std::optional<bool> standardValueContains(const QString& text,
                                              const std::optional<HotwordTextTarget>& target) const;
    // "visited=<n> matches=<d:role:words|...>" or "... matches=none".
    QString textCapableDescendantSummary(const AccessibleElement& root, int maxDepth,
                                         int maxNodes) const;

    void logFocusedElementDiagnostics(const AccessibleElement& element, const QString& stage) const;
    // Writes the element line only when the element's signature differs from `lastSignature`,
    // which it then updates.
    void logFocusedElementIfChanged(const AccessibleElement& element, const QString& stage,
                                    std::optional<QString>& lastSignature) const;
    void logTargetCapture(const AccessibleElement& source, const AccessibleElement& resolved) const;
    void logCaptureProbe(const AccessibleElement& element,
                         const std::optional<TextRange>& selection,
                         std::optional<qsizetype> valueLength, std::optional<qsizetype> rangeLength,
                         std::optional<qsizetype> visibleLength,
                         std::optional<AccessibilityError> rangeError,
                         std::optional<AccessibilityError> visibleError) const;

private:
    std::shared_ptr<AccessibilityBackend> m_backend;
};

} // namespace velliper

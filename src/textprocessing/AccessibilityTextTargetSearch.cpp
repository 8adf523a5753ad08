#include "textprocessing/AccessibilityTextTargetSearch.h"

#include "foundation/Logging.h"

#include <QSet>
#include <QStringList>

#include <deque>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using Capability = AccessibleCapability;

bool isNonTextRole(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::Button:
    case AccessibleRole::StaticText:
    case AccessibleRole::ScrollBar:
    case AccessibleRole::ValueIndicator:
    case AccessibleRole::List:
    case AccessibleRole::Image:
    case AccessibleRole::PasswordText: // never watched
        return true;
    default:
        return false;
    }
}

bool isTextRole(AccessibleRole role)
{
    return role == AccessibleRole::TextArea || role == AccessibleRole::TextField
        || role == AccessibleRole::ComboBox;
}

// The capability words of the log lines, in their order.
struct Word
{
    Capability capability;
    const char* word;
};

constexpr Word kAttributeWords[] = {
    {Capability::Value, "value"},
    {Capability::SelectedText, "selectedText"},
    {Capability::SelectedTextRange, "selectedTextRange"},
    {Capability::VisibleCharacterRange, "visibleCharacterRange"},
    {Capability::Children, "children"},
    {Capability::Rows, "rows"},
    {Capability::Focused, "focused"},
};

constexpr Word kParameterWords[] = {
    {Capability::StringForRange, "stringForRange"},
    {Capability::AttributedStringForRange, "attributedStringForRange"},
    {Capability::BoundsForRange, "boundsForRange"},
    {Capability::LineForIndex, "lineForIndex"},
    {Capability::RangeForLine, "rangeForLine"},
    {Capability::RangeForPosition, "rangeForPosition"},
    {Capability::RangeForIndex, "rangeForIndex"},
};

constexpr Word kTargetFlagWords[] = {
    {Capability::Value, "value"},
    {Capability::SelectedTextRange, "selRange"},
    {Capability::VisibleCharacterRange, "visibleRange"},
    {Capability::StringForRange, "strRange"},
};

constexpr Word kSummaryWords[] = {
    {Capability::Value, "value"},
    {Capability::SelectedTextRange, "selRange"},
    {Capability::VisibleCharacterRange, "visibleRange"},
    {Capability::StringForRange, "strRange"},
    {Capability::AttributedStringForRange, "attrStrRange"},
};

template<size_t N>
QStringList wordsOf(AccessibleCapabilities capabilities, const Word (&words)[N])
{
    QStringList present;
    for (const Word& word : words) {
        if (capabilities.testFlag(word.capability))
            present.append(QLatin1String(word.word));
    }
    return present;
}

QString joinedOr(const QStringList& words, const char* separator, const char* empty)
{
    return words.isEmpty() ? QLatin1String(empty) : words.join(QLatin1String(separator));
}

QString orNil(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? *text : u"nil"_s;
}

QString roleWord(const AccessibleElementInfo& info)
{
    return info.roleName.isEmpty() ? u"nil"_s : info.roleName;
}

qint64 pidOrMinusOne(const AccessibleElementInfo& info)
{
    return info.processId ? qint64(*info.processId) : -1;
}

qint64 lengthOrMinusOne(std::optional<qsizetype> length)
{
    return length ? qint64(*length) : -1;
}

} // namespace

AccessibilityTextTargetSearch::AccessibilityTextTargetSearch(
    std::shared_ptr<AccessibilityBackend> backend)
    : m_backend(std::move(backend))
{ }

std::optional<AccessibleElement> AccessibilityTextTargetSearch::focusedElement() const
{
    return m_backend->focusedElement();
}

std::optional<AccessibleElement> AccessibilityTextTargetSearch::frontmostSearchRoot() const
{
    return m_backend->activeWindow();
}

TextRangeRead AccessibilityTextTargetSearch::stringForRangeProbe(const AccessibleElement& element,
                                                                 TextRange range) const
{
    if (range.location < 0 || range.length < 1)
        return {};
    return m_backend->textInRange(element, range);
}

std::vector<AccessibleElement>
AccessibilityTextTargetSearch::childElements(const AccessibleElement& element) const
{
    return uniqueElements(m_backend->children(element));
}

std::vector<AccessibleElement>
AccessibilityTextTargetSearch::uniqueElements(std::vector<AccessibleElement> elements)
{
    QSet<QString> seen;
    std::vector<AccessibleElement> unique;
    unique.reserve(elements.size());
    for (auto& element : elements) {
        const QString identity = element.identity();
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        unique.push_back(std::move(element));
    }
    return unique;
}

std::vector<AccessibleElement>
AccessibilityTextTargetSearch::descendants(const AccessibleElement& root, int maxDepth,
                                           int maxNodes) const
{
    std::vector<AccessibleElement> result;
    if (maxNodes <= 0)
        return result;
    std::deque<std::pair<AccessibleElement, int>> queue;
    for (auto& child : childElements(root))
        queue.emplace_back(std::move(child), 1);
    while (!queue.empty()) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        result.push_back(element);
        if (int(result.size()) >= maxNodes)
            break;
        if (depth < maxDepth) {
            for (auto& child : childElements(element))
                queue.emplace_back(std::move(child), depth + 1);
        }
    }
    return result;
}

std::optional<AccessibleElement> AccessibilityTextTargetSearch::firstDescendant(
    const AccessibleElement& root, int maxDepth, int maxNodes,
    const std::function<bool(const AccessibleElement&)>& matching) const
{
    if (maxNodes <= 0)
        return std::nullopt;
    std::deque<std::pair<AccessibleElement, int>> queue;
    for (auto& child : childElements(root))
        queue.emplace_back(std::move(child), 1);
    int taken = 0;
    while (!queue.empty() && taken < maxNodes) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        ++taken;
        if (matching(element))
            return element;
        if (depth < maxDepth) {
            for (auto& child : childElements(element))
                queue.emplace_back(std::move(child), depth + 1);
        }
    }
    return std::nullopt;
}

bool AccessibilityTextTargetSearch::isUsableTextTarget(const AccessibleElement& element) const
{
    const AccessibleElementInfo info = m_backend->describe(element);
    if (isNonTextRole(info.role))
        return false;
    const AccessibleCapabilities capabilities = info.capabilities;
    const bool value = capabilities.testFlag(Capability::Value);
    const bool selectedRange = capabilities.testFlag(Capability::SelectedTextRange);
    const bool visibleRange = capabilities.testFlag(Capability::VisibleCharacterRange);
    const bool stringForRange = capabilities.testFlag(Capability::StringForRange);
    if (!value && !selectedRange && !visibleRange && !stringForRange)
        return false;
    return isTextRole(info.role) || (selectedRange && (value || visibleRange || stringForRange));
}

std::optional<AccessibleElement>
AccessibilityTextTargetSearch::resolveTextTarget(const AccessibleElement& element) const
{
    if (isUsableTextTarget(element))
        return element;
    const auto focusedAndUsable = [this](const AccessibleElement& candidate) {
        return m_backend->isFocused(candidate) == true && isUsableTextTarget(candidate);
    };
    if (auto found = firstDescendant(element, kResolveDepth, kResolveNodes, focusedAndUsable))
        return found;
    const auto window = m_backend->window(element);
    if (!window)
        return std::nullopt;
    if (isUsableTextTarget(*window))
        return window;
    return firstDescendant(*window, kResolveWindowDepth, kResolveWindowNodes, focusedAndUsable);
}

std::vector<AccessibleElement>
AccessibilityTextTargetSearch::targetCandidateElements(const AccessibleElement& original) const
{
    std::vector<AccessibleElement> candidates;
    visitTargetCandidates(original, [&](const AccessibleElement& element) {
        candidates.push_back(element);
        return false;
    });
    return candidates;
}

void AccessibilityTextTargetSearch::visitTargetCandidates(
    const AccessibleElement& original,
    const std::function<bool(const AccessibleElement&)>& visit) const
{
    const std::optional<qint32> pid = m_backend->processId(original);
    QSet<QString> seen;
    // Every element once, of the original's process only (two unreadable pids count as equal).
    const auto offer = [&](const AccessibleElement& element) {
        const QString identity = element.identity();
        if (seen.contains(identity))
            return false;
        seen.insert(identity);
        return m_backend->processId(element) == pid && visit(element);
    };
    // Each root, then its descendants, walked lazily in the order a full listing would have.
    const auto walk = [&](const AccessibleElement& root) {
        if (offer(root))
            return true;
        std::deque<std::pair<AccessibleElement, int>> queue;
        for (auto& child : childElements(root))
            queue.emplace_back(std::move(child), 1);
        int taken = 0;
        while (!queue.empty() && taken < kCandidateNodes) {
            auto [element, depth] = std::move(queue.front());
            queue.pop_front();
            ++taken;
            if (offer(element))
                return true;
            if (depth < kCandidateDepth && taken < kCandidateNodes) {
                for (auto& child : childElements(element))
                    queue.emplace_back(std::move(child), depth + 1);
            }
        }
        return false;
    };
    if (walk(original))
        return;
    if (const auto window = m_backend->window(original); window && walk(*window))
        return;
    if (const auto frontmost = frontmostSearchRoot();
        frontmost && m_backend->processId(*frontmost) == pid)
        walk(*frontmost);
}

QString AccessibilityTextTargetSearch::elementSignature(const AccessibleElement& element) const
{
    const AccessibleElementInfo info = m_backend->describe(element);
    return QStringList {QString::number(pidOrMinusOne(info)), orNil(info.applicationName),
                        roleWord(info), orNil(info.subrole)}
        .join(u'|');
}

std::optional<bool> AccessibilityTextTargetSearch::standardValueContains(
    const QString& text, const std::optional<HotwordTextTarget>& target) const
{
    if (!target)
        return std::nullopt;
    if (!m_backend->describe(target->resolvedElement).capabilities.testFlag(Capability::Value))
        return std::nullopt;
    const auto value = m_backend->text(target->resolvedElement);
    if (!value)
        return std::nullopt;
    return value->contains(text);
}

QString AccessibilityTextTargetSearch::textCapableDescendantSummary(const AccessibleElement& root,
                                                                    int maxDepth,
                                                                    int maxNodes) const
{
    std::deque<std::pair<AccessibleElement, int>> queue;
    queue.emplace_back(root, 0);
    int visited = 0;
    QStringList matches;
    while (!queue.empty() && visited < maxNodes) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        const AccessibleElementInfo info = m_backend->describe(element);
        const AccessibleCapabilities capabilities = info.capabilities;
        const bool textCapable = capabilities.testFlag(Capability::Value)
            || capabilities.testFlag(Capability::SelectedText)
            || capabilities.testFlag(Capability::SelectedTextRange)
            || capabilities.testFlag(Capability::VisibleCharacterRange)
            || capabilities.testFlag(Capability::StringForRange)
            || (depth > 0 && capabilities.testFlag(Capability::AttributedStringForRange));
        if (textCapable && depth >= 1 && matches.size() < 8) {
            matches.append(u"d%1:%2:%3"_s.arg(depth).arg(
                roleWord(info), wordsOf(capabilities, kSummaryWords).join(u'+')));
        }
        if (depth < maxDepth) {
            for (auto& child : childElements(element))
                queue.emplace_back(std::move(child), depth + 1);
        }
        ++visited;
    }
    return u"visited=%1 matches=%2"_s.arg(visited).arg(joinedOr(matches, "|", "none"));
}

void AccessibilityTextTargetSearch::logFocusedElementDiagnostics(const AccessibleElement& element,
                                                                 const QString& stage) const
{
    const AccessibleElementInfo info = m_backend->describe(element);
    const QString line
        = u"[Hotword][Diag] element stage=%1 pid=%2 bundle=%3 role=%4 subrole=%5 "
          u"attrs=%6 params=%7 descendants=%8"_s.arg(stage)
              .arg(pidOrMinusOne(info))
              .arg(orNil(info.applicationName), roleWord(info), orNil(info.subrole),
                   joinedOr(wordsOf(info.capabilities, kAttributeWords), ",", "none"),
                   joinedOr(wordsOf(info.capabilities, kParameterWords), ",", "none"),
                   textCapableDescendantSummary(element, kSummaryDepth, kSummaryNodes));
    qCInfo(lcHotword).noquote() << line;
}

void AccessibilityTextTargetSearch::logFocusedElementIfChanged(
    const AccessibleElement& element, const QString& stage,
    std::optional<QString>& lastSignature) const
{
    const QString signature = elementSignature(element);
    if (lastSignature == signature)
        return;
    lastSignature = signature;
    logFocusedElementDiagnostics(element, stage);
}

void AccessibilityTextTargetSearch::logTargetCapture(const AccessibleElement& source,
                                                     const AccessibleElement& resolved) const
{
    const AccessibleElementInfo from = m_backend->describe(source);
    const AccessibleElementInfo to = m_backend->describe(resolved);
    const QString line
        = u"[Hotword][Target] capture.ok source_pid=%1 "
          u"source_bundle=%2 source_role=%3 target_pid=%4 "
          u"target_bundle=%5 target_role=%6 target_flags=%7"_s.arg(pidOrMinusOne(from))
              .arg(orNil(from.applicationName), roleWord(from))
              .arg(pidOrMinusOne(to))
              .arg(orNil(to.applicationName), roleWord(to),
                   joinedOr(wordsOf(to.capabilities, kTargetFlagWords), "+", "none"));
    qCInfo(lcHotword).noquote() << line;
}

void AccessibilityTextTargetSearch::logCaptureProbe(
    const AccessibleElement& element, const std::optional<TextRange>& selection,
    std::optional<qsizetype> valueLength, std::optional<qsizetype> rangeLength,
    std::optional<qsizetype> visibleLength, std::optional<AccessibilityError> rangeError,
    std::optional<AccessibilityError> visibleError) const
{
    const AccessibleElementInfo info = m_backend->describe(element);
    const char* source = valueLength ? "value"
        : rangeLength                ? "string_for_range"
        : visibleLength              ? "visible_range"
                                     : "none";
    const QString selected
        = selection ? u"%1:%2"_s.arg(selection->location).arg(selection->length) : u"nil"_s;
    const QString line = u"[Hotword][Diag] capture source=%1 pid=%2 bundle=%3 "
                         u"role=%4 selected=%5 value_len=%6 range_len=%7 "
                         u"visible_len=%8 range_err=%9 visible_err=%10"_s.arg(QLatin1String(source))
                             .arg(pidOrMinusOne(info))
                             .arg(orNil(info.applicationName), roleWord(info), selected)
                             .arg(lengthOrMinusOne(valueLength))
                             .arg(lengthOrMinusOne(rangeLength))
                             .arg(lengthOrMinusOne(visibleLength))
                             .arg(describeAccessibilityError(rangeError),
                                  describeAccessibilityError(visibleError));
    qCInfo(lcHotword).noquote() << line;
}

} // namespace velliper

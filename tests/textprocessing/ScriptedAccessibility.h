/*
 * Stands in for a desktop and its clock, both held in memory and driven by the test. A test fills
 * a map of elements keyed by object path and sets the focus and the active window. The code under
 * test then gets handles that carry only a service name and a path. Each query looks the path up
 * afresh, so an edit to the map shows at the next read. Timers live in a shared list, and their
 * callbacks run synchronously inside the test's own call to advance. There is no locking, so one
 * thread should use both.
 */
#pragma once

#include "platform/AccessibilityBackend.h"
#include "textprocessing/ObservationClock.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velliper::test {

// A scripted desktop for the observer and the target search: elements in a tree, each with what
// a backend would report, the focus, the active window and an "application hung" switch. Counts
// every read so that tests can see how far a walk went.
class ScriptedAccessibilityBackend final : public AccessibilityBackend
{
public:
    struct Element
    {
        qint32 pid = 100;
        QString application = QStringLiteral("editor-app");
        AccessibleRole role = AccessibleRole::TextArea;
        QString roleName = QStringLiteral("text");
        AccessibleCapabilities capabilities = AccessibleCapability::Value
            | AccessibleCapability::SelectedTextRange | AccessibleCapability::StringForRange;
        std::optional<QString> text; // unreadable when none
        std::optional<TextRange> selection;
        std::optional<TextRange> visible;
        bool focused = false;
        std::vector<QString> children;
        QString window; // path of its window; empty for a window
    };

    bool trusted = true;
    std::map<QString, Element> elements; // by object path
    std::optional<QString> focusedPath;
    std::optional<QString> activeWindowPath;
    int reads = 0;

    // Replaces whatever stood at the path. The reference stays valid while other elements are
    // added, because std::map does not move its nodes. Nothing is linked automatically: the test
    // fills in children and window itself.
    Element& add(const QString& path, Element element)
    {
        return elements[path] = std::move(element);
    }
    Element& add(const QString& path) { return add(path, Element()); }
    // The service name comes from the pid, so elements of one process share it: pid 100 gives
    // ":1.100". An unknown path still yields a handle, ":1.0", which later queries do not find.
    // This does not count as a read.
    AccessibleElement element(const QString& path) const
    {
        const auto found = elements.find(path);
        const qint32 pid = found == elements.end() ? 0 : found->second.pid;
        return AccessibleElement(QStringLiteral(":1.%1").arg(pid), path);
    }
    // Throws std::out_of_range for a path that was never added, where operator[] would quietly
    // create an element.
    Element& at(const QString& path) { return elements.at(path); }

    bool isTrusted() override { return trusted; }
    bool requestTrust() override { return trusted; }
    // Follows focusedPath alone. The focused flag of an element is what isFocused reports, and
    // nothing keeps the two in step, so a test sets both where both matter.
    std::optional<AccessibleElement> focusedElement() override
    {
        ++reads;
        if (!focusedPath)
            return std::nullopt;
        return element(*focusedPath);
    }
    std::optional<AccessibleElement> activeWindow() override
    {
        ++reads;
        if (!activeWindowPath)
            return std::nullopt;
        return element(*activeWindowPath);
    }
    AccessibleElementInfo describe(const AccessibleElement& e) override
    {
        const Element* found = lookup(e);
        if (!found)
            return {};
        AccessibleElementInfo info;
        info.role = found->role;
        info.roleName = found->roleName;
        info.processId = found->pid;
        info.applicationName = found->application;
        info.capabilities = found->capabilities;
        // Derived from the child list, so a test does not have to set the flag by hand.
        if (!found->children.empty())
            info.capabilities |= AccessibleCapability::Children;
        return info;
    }
    std::optional<qint32> processId(const AccessibleElement& e) override
    {
        const Element* found = lookup(e);
        return found ? std::optional<qint32>(found->pid) : std::nullopt;
    }
    std::optional<bool> isFocused(const AccessibleElement& e) override
    {
        const Element* found = lookup(e);
        return found ? std::optional<bool>(found->focused) : std::nullopt;
    }
    // Costs one read however many children there are. A listed path without an element is returned
    // too, as a handle that cannot be found.
    std::vector<AccessibleElement> children(const AccessibleElement& e) override
    {
        std::vector<AccessibleElement> result;
        if (const Element* found = lookup(e)) {
            for (const QString& child : found->children)
                result.push_back(element(child));
        }
        return result;
    }
    std::optional<AccessibleElement> window(const AccessibleElement& e) override
    {
        const Element* found = lookup(e);
        if (!found)
            return std::nullopt;
        // An element without a window path is a window itself and answers with its own path.
        return element(found->window.isEmpty() ? e.objectPath() : found->window);
    }
    std::optional<QString> text(const AccessibleElement& e) override
    {
        const Element* found = lookup(e);
        // Needs the Value capability as well as a text. The two range queries below check only
        // that a text exists, so an element can hide its text and still report a selection.
        if (!found || !found->capabilities.testFlag(AccessibleCapability::Value))
            return std::nullopt;
        return found->text;
    }
    std::optional<TextRange> selectedRange(const AccessibleElement& e) override
    {
        const Element* found = lookup(e);
        if (!found || !found->text)
            return std::nullopt;
        return found->selection;
    }
    std::optional<TextRange> visibleRange(const AccessibleElement& e) override
    {
        const Element* found = lookup(e);
        return found && found->text ? found->visible : std::nullopt;
    }
    TextRangeRead textInRange(const AccessibleElement& e, TextRange range) override
    {
        const Element* found = lookup(e);
        if (!found)
            return {std::nullopt, AccessibilityError::InvalidElement};
        if (!found->capabilities.testFlag(AccessibleCapability::StringForRange))
            return {std::nullopt, AccessibilityError::ParameterizedAttributeUnsupported};
        if (!found->text)
            return {std::nullopt, AccessibilityError::CannotComplete};
        // A start past the end is clamped, and mid cuts an overlong length. With "hello", location
        // 3 and length 10 give "lo", while location 9 becomes 5 and gives an empty string rather
        // than an error.
        const qsizetype start = std::min(range.location, found->text->size());
        return {found->text->mid(start, range.length), std::nullopt};
    }
    TextInsertionResult insertText(const AccessibleElement&, const QString&) override
    {
        return TextInsertionResult::NotEditable;
    }

private:
    // Matches by object path only and ignores the service name. The read is counted before the
    // search, so queries for unknown elements count too.
    const Element* lookup(const AccessibleElement& e)
    {
        ++reads;
        const auto found = elements.find(e.objectPath());
        return found == elements.end() ? nullptr : &found->second;
    }
};

// A clock that moves only when told, in whole milliseconds (so that a poll due exactly at a
// deadline is at it); its timers fire in due order as it moves.
class ManualObservationClock final : public ObservationClock
{
public:
    double now() const override { return double(m_now) / 1000.0; }

    // The first firing comes one full interval from now, not at once.
    std::unique_ptr<Timer> repeat(std::chrono::milliseconds interval,
                                  std::function<void()> fire) override
    {
        return schedule(interval, true, std::move(fire));
    }
    std::unique_ptr<Timer> after(std::chrono::milliseconds delay,
                                 std::function<void()> fire) override
    {
        return schedule(delay, false, std::move(fire));
    }

    // Moves the clock by `duration`, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds duration)
    {
        const qint64 target = m_now + duration.count();
        // Each round searches the whole list again, since a callback may have added or cancelled
        // timers; one added within the target still fires in this call. On equal due times the
        // entry scheduled first wins, because the comparison is strict. A 100 ms repeat advanced
        // by 250 fires at 100 and 200, and the clock ends at 250.
        while (true) {
            std::shared_ptr<Entry> next;
            for (const auto& entry : m_entries) {
                if (!entry->cancelled && entry->due <= target && (!next || entry->due < next->due))
                    next = entry;
            }
            if (!next)
                break;
            m_now = std::max(m_now, next->due);
            // The next due time builds on the previous one, so repeats do not drift. This happens
            // before the callback, so a one-shot timer no longer counts as active while its own
            // callback runs.
            if (next->interval > 0)
                next->due += next->interval;
            else
                next->cancelled = true;
            const auto fire = next->fire; // the callback may cancel its own timer
            fire();
            std::erase_if(m_entries, [](const auto& entry) { return entry->cancelled; });
        }
        m_now = target;
    }

    // Cancelled entries stay in the list until a later firing sweeps them out, so the list's size
    // would be too high.
    int activeTimers() const
    {
        return int(std::count_if(m_entries.begin(), m_entries.end(),
                                 [](const auto& entry) { return !entry->cancelled; }));
    }

private:
    struct Entry
    {
        qint64 due = 0;
        // Zero marks a one-shot timer.
        qint64 interval = 0;
        std::function<void()> fire;
        bool cancelled = false;
    };

    // Owns the timer's life: destroying the handle cancels it, so a caller that drops the result
    // of repeat or after sees no firing. The entry is shared, which lets a handle outlive the
    // clock.
    class Handle final : public Timer
    {
    public:
        explicit Handle(std::shared_ptr<Entry> entry)
            : m_entry(std::move(entry))
        { }
        ~Handle() override { m_entry->cancelled = true; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    std::unique_ptr<Timer> schedule(std::chrono::milliseconds delay, bool repeating,
                                    std::function<void()> fire)
    {
        auto entry = std::make_shared<Entry>();
        entry->due = m_now + delay.count();
        // A repeat of 0 ms becomes 1. Zero would read as one-shot, and a due time that never moved
        // on would keep advance looping forever.
        entry->interval = repeating ? std::max<qint64>(1, delay.count()) : 0;
        entry->fire = std::move(fire);
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    qint64 m_now = 1000000; // ms
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace velliper::test

#pragma once

#include "platform/AccessibleElement.h"

#include <QFlags>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velliper {

// A range of an element's text in UTF-16 code units (QString indexes), whatever unit the
// toolkit behind the element counts in: backends convert.
struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// What an element is, in the few kinds the text-target search and the insertion tell apart.
enum class AccessibleRole {
    Unknown,
    TextField, // single-line entry
    TextArea, // multi-line text, document text
    ComboBox,
    PasswordText, // never read, never written
    Button,
    StaticText, // labels and other text the user cannot edit
    ScrollBar,
    ValueIndicator, // sliders, spin handles, progress
    List,
    Image,
    Window, // top-level windows, frames and dialogs
    Application,
    Terminal, // a terminal emulator's screen: typed lines run as commands
    Other,
};

// What an element offers, in the words the diagnostic lines use. The first group are plain
// reads, the second reads that take a range or position.
enum class AccessibleCapability : quint32 {
    Value = 1u << 0, // the whole text
    SelectedText = 1u << 1,
    SelectedTextRange = 1u << 2, // caret and selection
    VisibleCharacterRange = 1u << 3,
    Children = 1u << 4,
    Rows = 1u << 5,
    Focused = 1u << 6, // the element can take the keyboard focus
    StringForRange = 1u << 7,
    AttributedStringForRange = 1u << 8,
    BoundsForRange = 1u << 9,
    LineForIndex = 1u << 10,
    RangeForLine = 1u << 11,
    RangeForPosition = 1u << 12,
    RangeForIndex = 1u << 13,
    EditableText = 1u << 14, // text can be inserted
};
Q_DECLARE_FLAGS(AccessibleCapabilities, AccessibleCapability)
Q_DECLARE_OPERATORS_FOR_FLAGS(AccessibleCapabilities)

// Why a read gave no value. The diagnostic words are those of describeAccessibilityError.
enum class AccessibilityError {
    Success, // the call succeeded and gave nothing
    Failure,
    IllegalArgument,
    InvalidElement, // the element is gone
    CannotComplete, // no answer within the time-out, or the application hung
    AttributeUnsupported,
    ParameterizedAttributeUnsupported,
    NotImplemented,
    ApiDisabled, // accessibility is off
    NoValue,
    Unknown,
};

// "success", "failure", "illegalArgument", "invalidUIElement", "cannotComplete",
// "attributeUnsupported", "parameterizedAttributeUnsupported", "notImplemented", "apiDisabled",
// "noValue", "unknown"; "nil" for none.
QString describeAccessibilityError(std::optional<AccessibilityError> error);

// One read of the text in a range: the text, or the reason there is none.
struct TextRangeRead
{
    std::optional<QString> text;
    std::optional<AccessibilityError> error;
};

// What describe() gives in one round.
struct AccessibleElementInfo
{
    AccessibleRole role = AccessibleRole::Unknown;
    QString roleName; // the toolkit's own word ("entry", "text"...); empty when unreadable
    std::optional<QString> subrole; // none where the platform has no subroles
    std::optional<qint32> processId;
    std::optional<QString> applicationName; // the application's name on the bus
    AccessibleCapabilities capabilities;
};

enum class TextInsertionResult {
    Inserted,
    Refused, // a password field
    NotEditable, // the element takes no inserted text (type it instead)
    Failed, // the element refused, or the request could not be sent: nothing was inserted
    // Sent, but the application did not answer within the time-out: it may still insert the
    // text (typing it as well could insert it twice).
    TimedOut,
};

// What insertIntoFocused() made of the focused element: the insertion's result when it was
// tried, and what the element is, for typing the text instead.
struct FocusedInsertion
{
    std::optional<TextInsertionResult> result;
    bool editable = false; // it takes inserted text
    bool terminal = false;
};

// The accessibility API of the desktop: the focused element of whatever application is in front,
// reads of its text, caret and selection, and insertion of text into it.
//
// The element operations block the calling thread until the other application answers, for at
// most the backend's time-out per request (half a second on AT-SPI): the main thread never calls
// them, it hands them to post() (or co_awaits onAccessibilityThread()) and takes the result when
// it comes. The trust operations never wait. None throws: a failed read is an absent value, an
// empty list or a TextRangeRead with its error. Password fields are never read (no text, no
// selection, no ranges) and never written. Text positions are UTF-16 code units of the element's
// text (TextRange).
class AccessibilityBackend
{
public:
    virtual ~AccessibilityBackend() = default;

    // Whether the accessibility bus is switched on for applications and answers, by the last
    // answer of the desktop: never waits, false until the first answer.
    virtual bool isTrusted() = 0;
    // False only when the desktop said no: with no answer yet (or a late one) requests are still
    // worth trying.
    virtual bool mayBeTrusted() { return isTrusted(); }
    // Asks the desktop again without waiting; a changed answer reaches the watchers.
    virtual void refreshTrust() { }
    // Calls `changed` on the main thread after every change of isTrusted(), until `context` is
    // destroyed. Main thread only.
    virtual void watchTrust(QObject* context, std::function<void(bool)> changed)
    {
        Q_UNUSED(context);
        Q_UNUSED(changed);
    }
    // Switches accessibility on for applications started from now on, without waiting (the
    // answer reaches the watchers); true when it is already on.
    virtual bool requestTrust() = 0;

    // Runs `work` where this backend's requests belong, without making the caller wait: on the
    // AT-SPI backend its own thread. By default a later turn of the main thread's loop (backends
    // whose reads never block). Work handed over after the backend's thread stopped is dropped.
    virtual void post(std::function<void()> work);

    // The element that has the keyboard focus, in any application.
    virtual std::optional<AccessibleElement> focusedElement() = 0;
    // The active top-level window of the application in front.
    virtual std::optional<AccessibleElement> activeWindow() = 0;

    virtual AccessibleElementInfo describe(const AccessibleElement& element) = 0;
    virtual std::optional<qint32> processId(const AccessibleElement& element) = 0;
    virtual std::optional<bool> isFocused(const AccessibleElement& element) = 0;
    // The children in the order the application lists them.
    virtual std::vector<AccessibleElement> children(const AccessibleElement& element) = 0;
    // The top-level window that holds the element; a window is its own.
    virtual std::optional<AccessibleElement> window(const AccessibleElement& element) = 0;

    // The whole text.
    virtual std::optional<QString> text(const AccessibleElement& element) = 0;
    // The selection, or the caret as an empty range.
    virtual std::optional<TextRange> selectedRange(const AccessibleElement& element) = 0;
    // The part of the text on screen.
    virtual std::optional<TextRange> visibleRange(const AccessibleElement& element) = 0;
    virtual TextRangeRead textInRange(const AccessibleElement& element, TextRange range) = 0;

    // Inserts `text` at the caret, replacing the selection, and leaves the caret after it, as
    // typing would.
    virtual TextInsertionResult insertText(const AccessibleElement& element, const QString& text)
        = 0;
    // Inserts the lines, joined by line feeds, into the focused element when it takes inserted
    // text: one line into any such element, several only into a text area (a line feed would be
    // lost in a single-line field, or submit it). Not tried while the desktop says accessibility
    // is off. By default through focusedElement(), describe() and insertText(); a backend may ask
    // the application fewer questions.
    virtual FocusedInsertion insertIntoFocused(const QStringList& lines);

    // The process-wide backend: the one installed by the application (or a test), else a
    // backend of a desktop without accessibility (never trusted, nothing focused).
    static std::shared_ptr<AccessibilityBackend> shared();
    static void setShared(std::shared_ptr<AccessibilityBackend> backend);
};

// `co_await onAccessibilityThread(backend, work)` runs work() through backend->post() and resumes
// the coroutine on the awaiting thread with its result (a default value when the backend's thread
// had stopped and dropped the work). `work` must not throw.
template<typename F>
QCoro::Task<std::invoke_result_t<const F&>>
onAccessibilityThread(std::shared_ptr<AccessibilityBackend> backend, F work)
{
    using T = std::invoke_result_t<const F&>;
    auto result = std::make_shared<std::optional<T>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    backend->post([result, promise, work = std::move(work)] {
        result->emplace(work());
        promise->finish();
    });
    co_await done;
    co_return result->has_value() ? std::move(**result) : T {};
}

} // namespace velliper

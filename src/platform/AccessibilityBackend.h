#pragma once

#include "platform/AccessibleElement.h"

#include <QFlags>
#include <QString>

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

// The accessibility API of the desktop: the focused element of whatever application is in front,
// reads of its text, caret and selection, and insertion of text into it.
//
// Every operation is called on the main thread and may block it until the other application
// answers, for at most the backend's time-out per request (half a second on AT-SPI). None
// throws: a failed read is an absent value, an empty list or a TextRangeRead with its error.
// Password fields are never read (no text, no selection, no ranges) and never written.
// Text positions are UTF-16 code units of the element's text (TextRange).
class AccessibilityBackend
{
public:
    virtual ~AccessibilityBackend() = default;

    // The accessibility bus answers and accessibility is enabled for applications.
    virtual bool isTrusted() = 0;
    // Switches accessibility on for applications started from now on; true when it is on.
    virtual bool requestTrust() = 0;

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

    // The process-wide backend: the one installed by the application (or a test), else a
    // backend of a desktop without accessibility (never trusted, nothing focused).
    static std::shared_ptr<AccessibilityBackend> shared();
    static void setShared(std::shared_ptr<AccessibilityBackend> backend);
};

} // namespace velliper

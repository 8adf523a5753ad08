#pragma once

#include "platform/AccessibilityBackend.h"

#include <chrono>

namespace velliper {

// The accessibility backend on AT-SPI 2 (libatspi).
//
// libatspi keeps process-wide state and is used on one thread only: the process's AT-SPI thread
// "com.norvessa.velliper.mac.atspi", started by the first instance and kept until the
// application object goes. It follows the keyboard focus by events ("object:state-changed:
// focused"), since AT-SPI has no call that names the focused element, and runs every request of
// every instance: post()ed work without waiting, the element operations while the calling thread
// waits (so the main thread posts them). "Trusted" is the process's cached answer (AtspiTrust).
// Each request to an application is bounded by `callTimeout`; an application that ran into it is
// treated as hung (requests to it fail at once) for `hungBackoff`. An accessibility bus that took
// a connection and did not answer (or closed it) is asked again by the connection on its own, after
// `firstBusBackoff` doubled up to `longestBusBackoff`, and taken up once it answers, for the life
// of the process, without any call made here. Elements of this process are
// never read: its own accessibility answers on the GUI thread, which tests and set-up code may
// keep waiting here.
//
// Offsets: Qt applications count AT-SPI text offsets and insertion lengths in UTF-16 code units;
// the others (GTK and every ATK toolkit) count offsets in code points and insertion lengths in
// UTF-8 bytes. This backend converts explicitly, by the element's toolkit, to the UTF-16
// positions of the interface.
//
// Limits of AT-SPI: no visible character range (visibleRange() is always none), no subroles,
// one child list per element (children() gives at most 512 of them), and applications that
// expose no Text interface have no readable text.
class AtspiAccessibilityBackend final : public AccessibilityBackend
{
public:
    struct Configuration
    {
        std::chrono::milliseconds callTimeout {500};
        std::chrono::milliseconds hungBackoff {3000};
        // Between the connection's own askings for a bus that did not answer (AtspiConnection).
        std::chrono::milliseconds firstBusBackoff {5000};
        std::chrono::milliseconds longestBusBackoff {60000};
    };

    AtspiAccessibilityBackend();
    explicit AtspiAccessibilityBackend(Configuration configuration);
    ~AtspiAccessibilityBackend() override;

    bool isTrusted() override;
    bool mayBeTrusted() override;
    void refreshTrust() override;
    void watchTrust(QObject* context, std::function<void(bool)> changed) override;
    bool requestTrust() override;
    void post(std::function<void()> work) override;
    std::optional<AccessibleElement> focusedElement() override;
    std::optional<AccessibleElement> activeWindow() override;
    AccessibleElementInfo describe(const AccessibleElement& element) override;
    std::optional<qint32> processId(const AccessibleElement& element) override;
    std::optional<bool> isFocused(const AccessibleElement& element) override;
    std::vector<AccessibleElement> children(const AccessibleElement& element) override;
    std::optional<AccessibleElement> window(const AccessibleElement& element) override;
    std::optional<QString> text(const AccessibleElement& element) override;
    std::optional<TextRange> selectedRange(const AccessibleElement& element) override;
    std::optional<TextRange> visibleRange(const AccessibleElement& element) override;
    TextRangeRead textInRange(const AccessibleElement& element, TextRange range) override;
    TextInsertionResult insertText(const AccessibleElement& element, const QString& text) override;
    FocusedInsertion insertIntoFocused(const QStringList& lines) override;

private:
    Configuration m_configuration;
};

} // namespace velliper

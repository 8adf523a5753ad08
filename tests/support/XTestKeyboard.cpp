/*
 * Turns text into fake key events on the class's own X connection. type() and tapBackspace() pass
 * one keysym at a time to tapKeysym(), which finds the key, holds Shift if needed and waits for
 * the server. Both stop at the first key that fails, so the keys before it have already been
 * delivered.
 */
#include "support/XTestKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <thread>

namespace velliper::test {

struct XTestKeyboard::Display
{
    ::Display* connection = nullptr;
    ~Display()
    {
        if (connection)
            XCloseDisplay(connection);
    }
};

XTestKeyboard::XTestKeyboard()
    : m_display(std::make_unique<Display>())
{
    m_display->connection = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    // A server without XTest counts as no server. The pointer is reset after closing, so isOpen()
    // reports false and ~Display() does not close the connection twice.
    if (m_display->connection
        && !XTestQueryExtension(m_display->connection, &event, &error, &major, &minor)) {
        XCloseDisplay(m_display->connection);
        m_display->connection = nullptr;
    }
}

XTestKeyboard::~XTestKeyboard() = default;

bool XTestKeyboard::isOpen() const
{
    return m_display->connection != nullptr;
}

bool XTestKeyboard::tapKeysym(unsigned long keysym)
{
    ::Display* display = m_display->connection;
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, KeySym(keysym));
    if (code == 0)
        return false;
    // Level 1 of the key needs Shift (upper-case letters, most punctuation).
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != KeySym(keysym);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    // For 'A' the key found is the one whose level 0 is 'a'; the two differ, so Shift goes down
    // before the key and up after it.
    if (shifted)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    // Xlib buffers requests; this sends them and waits until the server has processed them.
    XSync(display, False);
    // The client reads keys at its own pace; a short gap keeps it from merging them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

bool XTestKeyboard::type(const QString& text)
{
    for (const QChar c : text) {
        unsigned long keysym = 0;
        if (c == QLatin1Char('\n'))
            keysym = XK_Return;
        else if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            keysym = c.unicode(); // ASCII keysyms equal their characters
        else
            return false;
        if (!tapKeysym(keysym))
            return false;
    }
    return true;
}

// A count of zero or less sends nothing and returns true.
bool XTestKeyboard::tapBackspace(int count)
{
    for (int i = 0; i < count; ++i) {
        if (!tapKeysym(XK_BackSpace))
            return false;
    }
    return true;
}

} // namespace velliper::test

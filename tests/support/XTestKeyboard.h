#pragma once

#include <QString>

#include <memory>

namespace velliper::test {

// Key presses on the test session's X server through XTest, as a user's keyboard would make them
// (to whatever window has the input focus). ASCII only: a test that needs other characters types
// them through the application under test. Blocks until the server has handled each key.
class XTestKeyboard
{
public:
    // Opens its own connection to $DISPLAY; isOpen() is false without a server or XTest.
    XTestKeyboard();
    ~XTestKeyboard();

    bool isOpen() const;
    // Printable ASCII and '\n' (Return); false for anything else or a character without a key.
    bool type(const QString& text);
    bool tapBackspace(int count = 1);

private:
    struct Display;
    bool tapKeysym(unsigned long keysym);
    std::unique_ptr<Display> m_display;
};

} // namespace velliper::test

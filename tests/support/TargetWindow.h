#pragma once

#include <QJsonArray>
#include <QProcess>
#include <QString>

#include <memory>

namespace velliper::test {

// The target window of the desktop tests (bin/velliper-test-target): a line edit ("line"), a
// multi-line editor ("editor") and a password field ("password") in a process of its own on the
// test session's X server, with accessibility on. Construction starts it and waits until its
// line edit has the focus; a failure to start fails the running test (isReady() is false then).
// Main thread only; the process ends with the object.
class TargetWindow
{
public:
    TargetWindow();
    ~TargetWindow();
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    bool isReady() const { return m_windowId != 0; }
    // The X window of the target's top-level window.
    quint64 windowId() const { return m_windowId; }

    // Activates the window and focuses the field.
    void focus(const QString& field);
    QString text(const QString& field);
    // Waits until the field holds `expected` (or `timeoutMs` passes) and returns its last text.
    QString waitForText(const QString& field, const QString& expected, int timeoutMs = 5000);
    // Empties every field and the key log.
    void clear();
    // The key events the focused widget received since the last call (see the program's header).
    QJsonArray takeKeyEvents();
    // How many events of `type` ("press", "release") a key log holds for the Qt key code.
    static int countKeyEvents(const QJsonArray& events, int qtKey, const QString& type);

    // The path of the program, beside the running executable.
    static QString programPath();

private:
    QByteArray request(const QByteArray& command);

    std::unique_ptr<QProcess> m_process;
    quint64 m_windowId = 0;
};

} // namespace velliper::test

#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <memory>

namespace velliper::test {

// The text target window of ours (a line edit "line", a multi-line editor "editor" and a password
// field "password", accessible names as given) running in its own process on the test session's
// X server with accessibility on. Each command blocks until the window answers, at most 10 s;
// offsets are UTF-16 positions as Qt counts them.
class TextTargetWindow
{
public:
    struct FieldState
    {
        QString text;
        int cursor = -1;
        int selectionStart = -1;
        int selectionLength = 0;
        bool focused = false;
        // The window is the active window.
        bool active = false;
    };

    enum class Toolkit {
        Qt,
        // A GTK 3 window with the fields "line" and "editor" (no password field, no key log, no
        // slow edits): commands answer the text and the focus only.
        Gtk,
    };

    // Starts the window (on the X server `display`, DISPLAY's when empty) and waits until it is
    // shown; null (with a test failure) when it could not start, for example without an X server.
    static std::unique_ptr<TextTargetWindow> start(Toolkit toolkit = Toolkit::Qt,
                                                   const QString& display = {});
    // Quits the window and waits for its process.
    ~TextTargetWindow();

    qint64 pid() const { return m_pid; }
    // The X window of the top-level window.
    quint64 windowId() const { return m_windowId; }
    QProcess& process() { return m_process; }

    FieldState focus(const QString& field);
    FieldState setText(const QString& field, const QString& text);
    FieldState select(const QString& field, int start, int length);
    FieldState state(const QString& field);
    // The field's next text change keeps the window busy for `ms` (a slow application): a request
    // that made the change is answered only after that.
    void slowNextEdit(const QString& field, int ms);
    // Once it has answered, the window is busy for `ms` (a loaded application): keys sent
    // meanwhile wait in its queue.
    void pause(int ms);
    // Shows the window again when it was hidden.
    void activate();
    // Withdraws the window (unmapped, its fields kept); focus() and activate() show it again.
    void hide();
    // Focuses the field and waits until the window is active with the field focused; false (with
    // a test failure) when the window manager did not give it the focus in time.
    bool focusAndWait(const QString& field);
    // Waits until the field holds `expected` (or `timeoutMs` passes) and returns its last text.
    QString waitForText(const QString& field, const QString& expected, int timeoutMs = 5000);
    // The key events the window's widgets received since the last call: objects with "type"
    // ("press", "release"), "key" (Qt key code), "text" and "repeat".
    QJsonArray takeKeyEvents();
    // How many events of `type` a key log holds for the Qt key code.
    static int countKeyEvents(const QJsonArray& events, int qtKey, const QString& type);

    // One raw command; an empty object when no answer came.
    QJsonObject send(const QJsonObject& command);

private:
    TextTargetWindow() = default;
    static FieldState fieldState(const QJsonObject& answer);
    QJsonObject readAnswer(int timeoutMs);

    QProcess m_process;
    qint64 m_pid = 0;
    quint64 m_windowId = 0;
    QByteArray m_pending;
};

} // namespace velliper::test

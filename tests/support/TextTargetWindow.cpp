/*
 * Starts a text window in another process and steers it with one JSON object per line in each
 * direction. start() builds the object, launches the program for the chosen toolkit and takes the
 * process id and window id from its first line. After that the commands go through send(), which
 * writes a line and blocks in readAnswer() for the next one; fieldState() turns the answer into a
 * FieldState. Bytes read past a line's end stay in m_pending for the next read, so nothing else
 * should read the process's stdout.
 */
#include "support/TextTargetWindow.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace velliper::test {

std::unique_ptr<TextTargetWindow> TextTargetWindow::start(Toolkit toolkit, const QString& display)
{
    // The constructor is private, so std::make_unique cannot be used. The early returns below
    // destroy the object, which also ends a process that is already running.
    std::unique_ptr<TextTargetWindow> window(new TextTargetWindow);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    window->m_process.setProcessEnvironment(environment);
    // stderr must stay out of the JSON lines on stdout; it is kept apart and quoted in the failure
    // message when the window is not ready.
    window->m_process.setProcessChannelMode(QProcess::SeparateChannels);
    window->m_process.setReadChannel(QProcess::StandardOutput);
    if (toolkit == Toolkit::Gtk) {
        window->m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        window->m_process.setArguments({QStringLiteral(VELLIPER_GTK_TARGET)});
    } else {
        window->m_process.setProgram(QStringLiteral(VELLIPER_TEXT_TARGET));
    }
    window->m_process.start();
    if (!window->m_process.waitForStarted(10000)) {
        ADD_FAILURE() << "the text target window did not start";
        return nullptr;
    }
    const QJsonObject ready = window->readAnswer(20000);
    // A timeout or an ended process gives an empty object, whose missing "ready" reads as false,
    // so those cases land here too.
    if (!ready.value(QStringLiteral("ready")).toBool()) {
        ADD_FAILURE() << "the text target window is not ready (no X server?): "
                      << window->m_process.readAllStandardError().toStdString();
        return nullptr;
    }
    window->m_pid = ready.value(QStringLiteral("pid")).toInteger();
    // The id travels as a string because a JSON number read as a double is exact only up to 2^53.
    window->m_windowId = ready.value(QStringLiteral("window")).toString().toULongLong();
    return window;
}

TextTargetWindow::~TextTargetWindow()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("{\"cmd\":\"quit\"}\n");
    // End of input also makes the Qt window quit, so it does not depend on the quit command alone.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QJsonObject TextTargetWindow::readAnswer(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        // The buffer is searched before the deadline is checked, so a line already received is
        // returned even when time is up. If it holds one whole line and half of another, the first
        // is returned and the half waits for its remainder.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            return QJsonDocument::fromJson(line).object();
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        if (m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            m_pending.append(m_process.readAllStandardOutput());
    }
}

QJsonObject TextTargetWindow::send(const QJsonObject& command)
{
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(5000);
    // The next line counts as the answer to this command, as answers carry no id.
    const QJsonObject answer = readAnswer(10000);
    if (answer.isEmpty())
        ADD_FAILURE() << "no answer from the text target window";
    return answer;
}

// Missing values become -1 for the positions, 0 for the length and false for the flags. An answer
// that holds only "error" therefore looks like an empty field without focus.
TextTargetWindow::FieldState TextTargetWindow::fieldState(const QJsonObject& answer)
{
    FieldState state;
    state.text = answer.value(QStringLiteral("text")).toString();
    state.cursor = answer.value(QStringLiteral("cursor")).toInt(-1);
    state.selectionStart = answer.value(QStringLiteral("selectionStart")).toInt(-1);
    state.selectionLength = answer.value(QStringLiteral("selectionLength")).toInt();
    state.focused = answer.value(QStringLiteral("focused")).toBool();
    state.active = answer.value(QStringLiteral("active")).toBool();
    return state;
}

TextTargetWindow::FieldState TextTargetWindow::focus(const QString& field)
{
    return fieldState(
        send({{QStringLiteral("cmd"), QStringLiteral("focus")}, {QStringLiteral("field"), field}}));
}

TextTargetWindow::FieldState TextTargetWindow::setText(const QString& field, const QString& text)
{
    return fieldState(send({{QStringLiteral("cmd"), QStringLiteral("set")},
                            {QStringLiteral("field"), field},
                            {QStringLiteral("text"), text}}));
}

// select("line", 2, 3) on "hello" selects "llo" and leaves the cursor at 5. In the Qt window a
// `length` of 0 only moves the cursor, and the returned selectionStart is then -1.
TextTargetWindow::FieldState TextTargetWindow::select(const QString& field, int start, int length)
{
    return fieldState(send({{QStringLiteral("cmd"), QStringLiteral("select")},
                            {QStringLiteral("field"), field},
                            {QStringLiteral("start"), start},
                            {QStringLiteral("length"), length}}));
}

TextTargetWindow::FieldState TextTargetWindow::state(const QString& field)
{
    return fieldState(
        send({{QStringLiteral("cmd"), QStringLiteral("get")}, {QStringLiteral("field"), field}}));
}

void TextTargetWindow::hide()
{
    send({{QStringLiteral("cmd"), QStringLiteral("hide")}});
}

// This only arms the delay and returns at once. If setText() makes the change, its answer comes
// after the delay, so `ms` has to stay well below the 10 s that send() waits.
void TextTargetWindow::slowNextEdit(const QString& field, int ms)
{
    send({{QStringLiteral("cmd"), QStringLiteral("slowNextEdit")},
          {QStringLiteral("field"), field},
          {QStringLiteral("ms"), ms}});
}

void TextTargetWindow::pause(int ms)
{
    send({{QStringLiteral("cmd"), QStringLiteral("pause")},
          {QStringLiteral("field"), QStringLiteral("line")},
          {QStringLiteral("ms"), ms}});
}

void TextTargetWindow::activate()
{
    send({{QStringLiteral("cmd"), QStringLiteral("activate")}});
}

bool TextTargetWindow::focusAndWait(const QString& field)
{
    // Activation is up to the window manager and arrives later than the request, so the first
    // answer may still say inactive. Each try sends the focus command again, which also shows and
    // raises the window again.
    const bool focused = waitUntil(
        [&] {
            const FieldState answer = focus(field);
            return answer.focused && answer.active;
        },
        10000);
    if (!focused)
        ADD_FAILURE() << "the text target window did not get the focus";
    return focused;
}

QString TextTargetWindow::waitForText(const QString& field, const QString& expected, int timeoutMs)
{
    QString last;
    waitUntil(
        [&] {
            // state() only reads, so polling leaves focus and selection as they are. The last text
            // is returned even on a mismatch, so that the caller's comparison can show it.
            last = state(field).text;
            return last == expected;
        },
        timeoutMs);
    return last;
}

QJsonArray TextTargetWindow::takeKeyEvents()
{
    // Taking the events empties the window's log, so a second call returns only newer ones.
    // Without an answer the result is an empty array, after the failure send() has recorded.
    return send({{QStringLiteral("cmd"), QStringLiteral("keys")}})
        .value(QStringLiteral("keys"))
        .toArray();
}

int TextTargetWindow::countKeyEvents(const QJsonArray& events, int qtKey, const QString& type)
{
    int count = 0;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        // Entries with "repeat" set count like the others, so a key held down can add more than
        // one press.
        if (event.value(QStringLiteral("key")).toInt() == qtKey
            && event.value(QStringLiteral("type")).toString() == type) {
            ++count;
        }
    }
    return count;
}

} // namespace velliper::test

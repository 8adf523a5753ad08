/*
 * Drives a helper program over its standard streams in strict turns: request() writes one command
 * line, and readReply() blocks for one answer line. The constructor reads the program's first line
 * the same way, so later calls count on that line being consumed already. text() and
 * takeKeyEvents() check the answer's first word before they decode the rest. Problems become
 * GoogleTest failures, not exceptions, and the caller then gets an empty value.
 */
#include "support/TargetWindow.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::test {

namespace {

// Reads one line from the target's output, giving up after `timeoutMs`.
QByteArray readReply(QProcess& process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() != QProcess::Running)
            return {};
        // Each wait gets only what is left of the deadline, so a line arriving in pieces cannot
        // stretch the timeout; the floor of 1 ms keeps the value positive, as a negative one would
        // wait without end.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return process.readLine().trimmed();
}

} // namespace

QString TargetWindow::programPath()
{
    return QCoreApplication::applicationDirPath() + u"/velliper-test-target"_s;
}

TargetWindow::TargetWindow()
    : m_process(std::make_unique<QProcess>())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test process may itself run with "offscreen", which main() sets, and the child would
    // inherit that instead of opening an X window.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // Qt answers on the accessibility bus only when told before it starts.
    environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    // The target composes nothing: tests that need an input method start it themselves.
    environment.remove(u"QT_IM_MODULE"_s);
    environment.remove(u"LSAN_OPTIONS"_s);
    m_process->setProcessEnvironment(environment);
    // Only stderr is passed through to the test's output; stdout stays readable here because it
    // carries the answers.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(programPath(), {});
    if (!m_process->waitForStarted(5000)) {
        ADD_FAILURE() << "the target window did not start: " << programPath().toStdString();
        return;
    }
    const QByteArray ready = readReply(*m_process, 10000);
    if (!ready.startsWith("ready ")) {
        ADD_FAILURE() << "the target window did not get the focus (DISPLAY="
                      << qgetenv("DISPLAY").toStdString() << "): " << ready.toStdString();
        return;
    }
    // "ready 4194311" gives 4194311. Text that is no number gives 0, which isReady() reports as
    // not ready.
    m_windowId = ready.mid(6).toULongLong();
}

TargetWindow::~TargetWindow()
{
    if (m_process->state() == QProcess::Running) {
        m_process->write("quit\n");
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

QByteArray TargetWindow::request(const QByteArray& command)
{
    m_process->write(command + '\n');
    m_process->waitForBytesWritten(1000);
    // Answers carry no id and are matched to commands by order alone, so each command must have
    // its answer read before the next is written.
    const QByteArray answer = readReply(*m_process, 5000);
    if (answer.isEmpty())
        ADD_FAILURE() << "the target window did not answer " << command.toStdString();
    return answer;
}

void TargetWindow::focus(const QString& field)
{
    EXPECT_EQ(request("focus " + field.toUtf8()), "ok");
}

QString TargetWindow::text(const QString& field)
{
    // Base64 keeps line breaks in the text from ending the answer early: "text aGk=" yields "hi".
    // For an empty field, trimming leaves just "text", which returns the empty string below.
    const QByteArray answer = request("text " + field.toUtf8());
    if (!answer.startsWith("text "))
        return {};
    return QString::fromUtf8(QByteArray::fromBase64(answer.mid(5)));
}

QString TargetWindow::waitForText(const QString& field, const QString& expected, int timeoutMs)
{
    QString last;
    // The deadline is checked between tries only, and one try can block for the 5 s of request(),
    // so the call can outlast `timeoutMs`.
    waitUntil(
        [&] {
            last = text(field);
            return last == expected;
        },
        timeoutMs);
    return last;
}

void TargetWindow::clear()
{
    EXPECT_EQ(request("clear"), "ok");
}

QJsonArray TargetWindow::takeKeyEvents()
{
    const QByteArray answer = request("keys");
    if (!answer.startsWith("keys "))
        return {};
    return QJsonDocument::fromJson(answer.mid(5)).array();
}

int TargetWindow::countKeyEvents(const QJsonArray& events, int qtKey, const QString& type)
{
    int count = 0;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        if (event[u"key"_s].toInt() == qtKey && event[u"type"_s].toString() == type)
            ++count;
    }
    return count;
}

} // namespace velliper::test

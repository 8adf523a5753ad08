#pragma once

// A target window program in a process of its own, for the desktop benchmarks: one JSON command
// per line on its stdin, one JSON answer per line on its stdout (the tests' velliper_text_target,
// or the GTK 3 window next to this file). Commands block the calling thread until the answer
// comes, so none is sent while the GUI thread's blocks are being measured; events the window sends
// unasked ("watch") are read without waiting.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <ctime>
#include <optional>

namespace velliper::bench {

// CLOCK_MONOTONIC in ns: the clock the target windows stamp their events with.
inline qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class TargetProcess
{
public:
    // The tests' Qt window, built next to the benchmarks.
    TargetProcess()
        : TargetProcess(
            QCoreApplication::applicationDirPath() + QStringLiteral("/velliper_text_target"), {})
    { }
    TargetProcess(const QString& program, const QStringList& arguments)
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        const QJsonObject ready = readAnswer(20000);
        m_ready = ready.value(QStringLiteral("ready")).toBool();
        m_pid = ready.value(QStringLiteral("pid")).toInteger();
    }
    ~TargetProcess()
    {
        send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    bool ready() const { return m_ready; }
    qint64 pid() const { return m_pid; }
    QJsonObject send(const QJsonObject& command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        m_process.waitForBytesWritten(5000);
        return readAnswer(10000);
    }
    QJsonObject field(const char* command, const QString& name, const QString& text = {})
    {
        QJsonObject request {{QStringLiteral("cmd"), QString::fromLatin1(command)},
                             {QStringLiteral("field"), name}};
        if (!text.isNull())
            request.insert(QStringLiteral("text"), text);
        return send(request);
    }
    QString text(const QString& name)
    {
        return field("get", name).value(QStringLiteral("text")).toString();
    }
    // Clears and focuses the field; false when it did not get the focus.
    bool prepare(const QString& name)
    {
        field("set", name, QString(QLatin1String("")));
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            const QJsonObject state = field("focus", name);
            if (state.value(QStringLiteral("focused")).toBool()
                && state.value(QStringLiteral("active")).toBool())
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // Waits until the field holds `expected`.
    bool waitForText(const QString& name, const QString& expected)
    {
        QDeadlineTimer deadline(5000);
        while (text(name) != expected) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
        return true;
    }
    // An event line the window sent unasked, when one is there; never waits.
    std::optional<QJsonObject> takeEvent()
    {
        if (!m_process.canReadLine())
            return std::nullopt;
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

private:
    QJsonObject readAnswer(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine() && !deadline.hasExpired()
               && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(50);
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    QProcess m_process;
    bool m_ready = false;
    qint64 m_pid = 0;
};

} // namespace velliper::bench

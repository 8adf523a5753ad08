#pragma once

#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QSize>
#include <QStringList>

namespace velliper::test {

// An X server of the test's own (Xvfb) with one screen of the given size, for a desktop session
// that ends while a program runs or a screen other than the test session's. With `overTcp` it
// also takes clients over TCP, from any host (no access control): a display reached over the
// network.
class PrivateXServer
{
public:
    explicit PrivateXServer(QSize screen = QSize(1280, 1024), bool overTcp = false)
    {
        QStringList arguments {QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())};
        if (overTcp)
            arguments << QStringLiteral("-listen") << QStringLiteral("tcp")
                      << QStringLiteral("-ac");
        else
            arguments << QStringLiteral("-nolisten") << QStringLiteral("tcp");
        m_process.start(QStringLiteral("Xvfb"), arguments);
        QByteArray number;
        waitUntil(
            [&] {
                number += m_process.readAllStandardOutput();
                return number.contains('\n');
            },
            10000);
        if (number.contains('\n'))
            m_display = ':' + number.trimmed();
    }
    ~PrivateXServer() { end(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":<n>", empty when it did not start.
    const QByteArray& display() const { return m_display; }
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

private:
    QProcess m_process;
    QByteArray m_display;
};

} // namespace velliper::test

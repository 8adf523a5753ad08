/*
 * Runs a private sound server as a child process and reaches it through a socket in this object's
 * temporary folder. start() launches the script and polls with pactl() until the server answers;
 * pactl() and playTone() start client programs whose environment points at that socket. The folder
 * outlives kill(), so a restarted server comes back at the same address.
 */
#include "support/TestSoundServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <csignal>

namespace velliper::test {

using namespace Qt::StringLiterals;

QByteArray toneSamples(double seconds)
{
    // Two bytes per sample: 0.5 s gives 8000 samples in 16000 bytes.
    QByteArray pcm(qsizetype(seconds * 16000) * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        samples[i] = qint16(9000 * std::sin(2 * M_PI * 330 * double(i) / 16000));
    return pcm;
}

TestSoundServer::TestSoundServer(int microphones)
    : m_microphones(microphones)
{ }

TestSoundServer::~TestSoundServer()
{
    kill();
}

bool TestSoundServer::start()
{
    const QString script = qEnvironmentVariable("VELLIPER_TEST_SOUND_SERVER");
    if (script.isEmpty() || !m_dir.isValid())
        return false;
    // A server still running from an earlier start() must be gone before a new one takes over its
    // socket path.
    kill();
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon->start(script, {m_dir.path() + u"/server"_s, QString::number(m_microphones)});
    if (!m_daemon->waitForStarted(5000))
        return false;
    QElapsedTimer waited;
    waited.start();
    // A started process does not yet accept clients, so success is judged by a client that gets
    // through.
    while (waited.elapsed() < 10000) {
        if (pactl({u"info"_s}))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void TestSoundServer::kill()
{
    if (!m_daemon)
        return;
    if (m_daemon->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_daemon->processId()), SIGKILL);
        // Waiting collects the ended process before its QProcess is destroyed.
        m_daemon->waitForFinished(5000);
    }
    m_daemon.reset();
}

QString TestSoundServer::environment() const
{
    return u"PULSE_SERVER=unix:"_s + m_dir.path() + u"/server/native"_s;
}

QProcessEnvironment TestSoundServer::clientEnvironment() const
{
    QProcessEnvironment client = QProcessEnvironment::systemEnvironment();
    // Keeps all that follows the first "=": "PULSE_SERVER=unix:/tmp/a/server/native" becomes
    // "unix:/tmp/a/server/native".
    client.insert(u"PULSE_SERVER"_s, environment().section(u'=', 1));
    return client;
}

bool TestSoundServer::pactl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(u"pactl"_s, arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

std::unique_ptr<QProcess> TestSoundServer::playTone(double seconds, const QString& sink)
{
    auto player = std::make_unique<QProcess>();
    player->setProcessEnvironment(clientEnvironment());
    player->start(u"pacat"_s,
                  {u"--playback"_s, u"--device="_s + sink, u"--format=s16le"_s, u"--rate=16000"_s,
                   u"--channels=1"_s});
    if (player->waitForStarted(5000)) {
        player->write(toneSamples(seconds));
        // The channel closes once the samples are written; that end of input is what lets the
        // player finish.
        player->closeWriteChannel();
    }
    return player;
}

} // namespace velliper::test

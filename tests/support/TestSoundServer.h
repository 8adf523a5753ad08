#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace velliper::test {

// 16 kHz mono s16le: `seconds` of a 330 Hz tone, as a voice arriving at a microphone.
QByteArray toneSamples(double seconds);

// A sound server of a test's own, made as the test session's is (tools/test-sound-server, named by
// VELLIPER_TEST_SOUND_SERVER), for the cases that restart it, take its inputs away or give it
// more, without touching the server the other tests share. See that script for its sinks and
// sources. Test thread only; the destructor ends the server.
class TestSoundServer
{
public:
    explicit TestSoundServer(int microphones = 1);
    ~TestSoundServer();
    TestSoundServer(const TestSoundServer&) = delete;
    TestSoundServer& operator=(const TestSoundServer&) = delete;

    // Starts it (again, on the same socket) and waits until it answers; whether it does.
    bool start();
    // Ends it at once, as a crash or `pulseaudio -k` does, and waits until it is gone.
    void kill();
    // "PULSE_SERVER=unix:...", for the environment of a program that is to use it.
    QString environment() const;
    // pactl against this server; whether it succeeded.
    bool pactl(const QStringList& arguments);
    // Starts playing `seconds` of a tone into `sink`; the process ends when it has played.
    std::unique_ptr<QProcess> playTone(double seconds,
                                       const QString& sink = QStringLiteral("velliper_null"));

private:
    // The environment of a client of this server.
    QProcessEnvironment clientEnvironment() const;

    QTemporaryDir m_dir;
    int m_microphones;
    std::unique_ptr<QProcess> m_daemon;
};

} // namespace velliper::test

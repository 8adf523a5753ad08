// Serves the in-process stand-in of the cloud service on fixed ports, for running the
// application against it by hand.

#include "support/StandInCertificates.h"
#include "support/StandInFixedAnswers.h"
#include "support/StandInFrontDoor.h"
#include "support/StandInService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

using namespace velliper::test;

namespace {

// Checks the command line, starts the service and, when one port is to carry HTTP and WebSocket,
// puts a front door before it. It then installs fixed answers with logging, prints the addresses
// and runs the event loop until SIGINT or SIGTERM. The signal handler writes to the second end of
// this socket pair and a notifier in main() watches the first; both are -1 until main() creates
// the pair.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls and printing are not allowed but write() is. It therefore
// only sends one byte and leaves the quitting to the event loop.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Requests arrive on several server threads; keep their lines whole.
void printLine(const QString& line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    // Without the flush, lines would sit in the buffer when the output goes to a file or pipe.
    std::fflush(stdout);
}

QSslConfiguration serverTls(const StandInCertificates& files)
{
    QFile keyFile(files.privateKeyPath);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // fromPath() returns a list; value(0) takes its first certificate, or a null one if the list
    // is empty.
    tls.setLocalCertificate(QSslCertificate::fromPath(files.certificatePath).value(0));
    // The algorithm and encoding are stated, not detected, so they must match the key file the
    // generator writes.
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // As a server, this asks clients for no certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

} // namespace

// Returns 2 for bad port arguments, 1 when something cannot be started, and otherwise the status
// of the event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("standin-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a local stand-in of the cloud service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to serve on (default: a free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    // The default 0 doubles as the mark for "not given", so an explicit 0 also selects the single
    // port.
    const QCommandLineOption webSocketPortOption(
        QStringLiteral("ws-port"),
        QStringLiteral("Serve WebSocket on this port of its own. Without it, --port serves both "
                       "HTTP and WebSocket, as the real service does."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tlsOption(
        QStringLiteral("tls"),
        QStringLiteral("Serve HTTPS and WSS with a throw-away certificate."));
    const QCommandLineOption basePathOption(QStringLiteral("base-path"),
                                            QStringLiteral("Path prefix of every route."),
                                            QStringLiteral("path"), QStringLiteral("/"));
    const QCommandLineOption finalTextOption(
        QStringLiteral("final-text"),
        QStringLiteral("Text of every recognition result (the audio's length is appended)."),
        QStringLiteral("text"), StandInFixedAnswerOptions().recognitionText);
    parser.addOptions(
        {portOption, webSocketPortOption, tlsOption, basePathOption, finalTextOption});
    parser.process(app);

    // toInt() gives 0 for text that is no number, and 0 is a valid port here, so only these flags
    // tell the two apart.
    bool portValid = false;
    bool webSocketPortValid = false;
    const int port = parser.value(portOption).toInt(&portValid);
    const int webSocketPort = parser.value(webSocketPortOption).toInt(&webSocketPortValid);
    if (!portValid || !webSocketPortValid || port < 0 || port > 65535 || webSocketPort < 0
        || webSocketPort > 65535) {
        std::fprintf(stderr, "standin-service: ports are numbers from 0 to 65535\n");
        return 2;
    }
    const bool tls = parser.isSet(tlsOption);
    const bool onePort = webSocketPort == 0;

    // With one port the front door ends TLS, so the service behind it runs in the clear.
    StandInService::Options options;
    options.tls = tls && !onePort;
    options.basePath = parser.value(basePathOption);
    // With --port 8080 alone, the service takes a free port and the front door takes 8080. With
    // --ws-port 8081 added, the service itself listens on 8080 and 8081 and there is no front
    // door.
    options.port = onePort ? 0 : port;
    options.webSocketPort = webSocketPort;
    std::unique_ptr<StandInService> service;
    try {
        service = std::make_unique<StandInService>(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "standin-service: %s\n", error.what());
        return 1;
    }

    // Declared before the front door and kept until main() returns, so the certificate files stay
    // available while the program serves.
    QTemporaryDir certificateFolder(QDir::tempPath() + QStringLiteral("/velliper-standin-XXXXXX"));
    QString caCertificatePath = service->caCertificatePath();
    std::unique_ptr<StandInFrontDoor> frontDoor;
    QUrl baseUrl = service->baseUrl();
    QUrl webSocketBaseUrl = service->webSocketBaseUrl();
    if (onePort) {
        // Left empty without --tls, which makes the front door serve in the clear.
        std::optional<QSslConfiguration> frontTls;
        if (tls) {
            try {
                const StandInCertificates files
                    = generateStandInCertificates(certificateFolder.path());
                frontTls = serverTls(files);
                caCertificatePath = files.caCertificatePath;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "standin-service: %s\n", error.what());
                return 1;
            }
        }
        // The inner ports are read from the URLs here, before the lines below overwrite them with
        // the public one.
        frontDoor = std::make_unique<StandInFrontDoor>(
            static_cast<quint16>(baseUrl.port()), static_cast<quint16>(webSocketBaseUrl.port()),
            frontTls);
        if (!frontDoor->listen(static_cast<quint16>(port))) {
            std::fprintf(stderr, "standin-service: cannot listen on port %d: %s\n", port,
                         frontDoor->errorString().toLocal8Bit().constData());
            return 1;
        }
        baseUrl.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
        // The port is asked back from the front door because a requested 0 becomes a real number
        // only after listen(). The URLs keep their paths, including the base path.
        baseUrl.setPort(frontDoor->port());
        webSocketBaseUrl.setScheme(tls ? QStringLiteral("wss") : QStringLiteral("ws"));
        webSocketBaseUrl.setPort(frontDoor->port());
    }

    StandInFixedAnswerOptions answers;
    answers.recognitionText = parser.value(finalTextOption);
    scriptFixedAnswers(*service, answers);
    // Bodies and headers stay out of the log: they carry tokens and recordings.
    service->setRequestObserver([](const StandInRequest& request) {
        printLine(QStringLiteral("HTTP %1 %2%3 (connection %4, %5 bytes)")
                      .arg(request.method, request.path,
                           request.query.isEmpty() ? QString() : u'?' + request.query)
                      .arg(request.connectionIndex)
                      .arg(request.body.size()));
    });

    // The fixed answers' stream handler, with a line per connection event.
    WebSocketScript script = fixedAnswerStreamScript(answers);
    // Copied out first, because script.handler is replaced next and the new handler has to call
    // the old one.
    const auto answer = script.handler;
    script.handler
        = [answer](StandInWebSocketConnection& connection, const StandInWebSocketEvent& event) {
              // The log is taken before the answer runs, so the counts describe what had arrived
              // by this event.
              const StandInWebSocketLog log = connection.log();
              const QString prefix = QStringLiteral("WS   #%1 ").arg(connection.index());
              const QString received = QStringLiteral("after %1 binary frames (%2 bytes)")
                                           .arg(log.binaryFrames.size())
                                           .arg(log.binaryBytes());
              // Calling an empty std::function would throw.
              if (answer)
                  answer(connection, event);
              switch (event.kind) {
              case StandInWebSocketEvent::Kind::Connected:
                  printLine(prefix + QStringLiteral("connected to ") + log.path);
                  break;
              case StandInWebSocketEvent::Kind::Text:
                  // Both values go in with one arg() call, so a "%2" inside the received text is
                  // not replaced.
                  printLine(prefix + QStringLiteral("text %1 %2").arg(event.text, received));
                  break;
              case StandInWebSocketEvent::Kind::Binary:
                  // Audio frames get no line of their own; their number and size appear in the
                  // text and disconnect lines.
                  break;
              case StandInWebSocketEvent::Kind::Disconnected:
                  printLine(prefix + QStringLiteral("disconnected %1").arg(received));
                  break;
              }
          };
    service->setWebSocketScript(script);

    printLine(QStringLiteral("HTTP base URL:      ") + baseUrl.toString());
    printLine(QStringLiteral("WebSocket base URL: ") + webSocketBaseUrl.toString());
    if (tls)
        printLine(QStringLiteral("CA certificate:     ") + caCertificatePath);

    // Leave through the event loop on Ctrl+C so the certificate folder is removed.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("standin-service: socketpair");
        return 1;
    }
    // The pair exists before the handlers are installed. A signal that arrives before exec()
    // leaves its byte waiting, and the notifier fires once the loop runs.
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onTerminationSignal);
    std::signal(SIGTERM, onTerminationSignal);

    const int status = QCoreApplication::exec();
    // The front door goes first, since it forwards to the ports of the service.
    frontDoor.reset();
    service.reset();
    return status;
}

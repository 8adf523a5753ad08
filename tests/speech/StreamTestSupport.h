#pragma once

#include "support/StandInService.h"

#include <QByteArray>
#include <QUrl>

#include <vector>

namespace velliper::test {

inline const QString kReadyMessage = QStringLiteral(R"({"type":"ready"})");
inline const QString kFinalMessage = QStringLiteral(R"({"type":"final","text":"你好"})");

// The stand-in says `greeting` when the socket opens.
inline WebSocketRule greets(const QString& greeting = kReadyMessage, int delayMs = 0)
{
    return WebSocketRule::onConnected({WebSocketAction::sendText(greeting, delayMs)});
}

// The stand-in answers the client's {"type":"finish"} with `answer`.
inline WebSocketRule answersFinish(const QString& answer = kFinalMessage, int delayMs = 0)
{
    return WebSocketRule::onText(QStringLiteral("finish"),
                                 {WebSocketAction::sendText(answer, delayMs)});
}

// `message` as a text message cut into fragments at the given byte offsets, wherever they fall.
inline QList<StandInWebSocketFrame> textFragments(const QByteArray& message, QList<qsizetype> cuts)
{
    cuts.append(message.size());
    QList<StandInWebSocketFrame> frames;
    qsizetype start = 0;
    for (const qsizetype cut : std::as_const(cuts)) {
        frames.append({quint8(frames.isEmpty() ? 0x1 : 0x0), cut == message.size(),
                       message.mid(start, cut - start)});
        start = cut;
    }
    return frames;
}

inline void serve(StandInService& service, QList<WebSocketRule> rules)
{
    WebSocketScript script;
    script.rules = std::move(rules);
    service.setWebSocketScript(script);
}

// The base URL the client maps onto the stand-in's WebSocket port (http becomes ws).
inline QUrl streamBaseURL(const StandInService& service)
{
    QUrl url = service.webSocketBaseUrl();
    url.setScheme(QStringLiteral("http"));
    return url;
}

inline std::vector<qsizetype> frameSizes(const StandInWebSocketLog& log)
{
    std::vector<qsizetype> sizes;
    for (const QByteArray& frame : log.binaryFrames)
        sizes.push_back(frame.size());
    return sizes;
}

inline QByteArray receivedAudio(const StandInWebSocketLog& log)
{
    QByteArray audio;
    for (const QByteArray& frame : log.binaryFrames)
        audio += frame;
    return audio;
}

} // namespace velliper::test

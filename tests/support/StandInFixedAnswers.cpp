#include "support/StandInFixedAnswers.h"

#include "support/StandInService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <atomic>
#include <optional>

namespace velliper::test {

namespace {

// Recognition takes 16 kHz, 16-bit, mono audio.
constexpr double kBytesPerSecond = 32000.0;

// The account constants are UTF-16 arrays; without a length, fromUtf16() reads up to the
// terminating zero.
QString str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

ScriptedResponse json(const QJsonObject& object, int status = 200)
{
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

// Errors carry their message under "detail", beside the HTTP status.
ScriptedResponse refusal(int status, const QString& detail)
{
    return json({{QStringLiteral("detail"), detail}}, status);
}

// A body that isn't a JSON object gives an empty object, so handlers see missing fields as empty
// strings and need no parse check of their own.
QJsonObject requestObject(const StandInRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

bool isTestIdentifier(const QString& identifier)
{
    const QString trimmed = identifier.trimmed();
    return trimmed == str(StandInTestAccount::kPhone)
        || trimmed.compare(str(StandInTestAccount::kEmail), Qt::CaseInsensitive) == 0;
}

// Each call gives a new token pair: the first in the process ends in "-1", the next in "-2". The
// counter is shared by every service in the process and is atomic, so calls from different threads
// can't get the same number. User and session ids stay the same, so a refresh looks like the same
// session continuing.
QJsonObject issuedSession()
{
    static std::atomic<int> issued {0};
    const QString serial = QString::number(++issued);
    return {{QStringLiteral("user_id"), str(StandInTestAccount::kUserID)},
            {QStringLiteral("session_id"), QStringLiteral("standin-session")},
            {QStringLiteral("access_token"), QStringLiteral("standin-access-") + serial},
            {QStringLiteral("refresh_token"), QStringLiteral("standin-refresh-") + serial}};
}

// The quota figures must add up: 28800 monthly + 0 bonus - 0 consumed = 28800 remaining. They are
// constants, so recognising audio doesn't use any up.
QJsonObject profile()
{
    return {{QStringLiteral("user_id"), str(StandInTestAccount::kUserID)},
            {QStringLiteral("phone_number"), str(StandInTestAccount::kPhone)},
            {QStringLiteral("email"), str(StandInTestAccount::kEmail)},
            {QStringLiteral("sync_custom_settings_enabled"), true},
            {QStringLiteral("monthly_quota_seconds"), 28800},
            {QStringLiteral("bonus_quota_seconds"), 0},
            {QStringLiteral("consumed_quota_seconds"), 0},
            {QStringLiteral("remaining_quota_seconds"), 28800}};
}

// The length of the WAV file inside a multipart upload; none when there is none.
std::optional<double> uploadedAudioSeconds(const QByteArray& body)
{
    // The multipart framing isn't parsed; the file is found by its "RIFF" mark, with "WAVE"
    // expected 8 bytes further on.
    const qsizetype riff = body.indexOf("RIFF");
    if (riff < 0 || body.mid(riff + 8, 4) != "WAVE")
        return std::nullopt;
    qsizetype at = riff + 12;
    quint32 byteRate = 0;
    while (at + 8 <= body.size()) {
        const QByteArray id = body.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(body.constData() + at + 4);
        // The byte rate sits 8 bytes into the "fmt " body, which is 16 bytes from the chunk's
        // start, so 20 bytes must be present to read it.
        if (id == "fmt " && at + 20 <= body.size())
            byteRate = qFromLittleEndian<quint32>(body.constData() + at + 16);
        // Uses the size the header declares, without comparing it to the bytes that arrived: 48000
        // bytes at 32000 per second are 1.5 seconds. A "data" chunk with no usable byte rate
        // before it counts as no audio.
        if (id == "data")
            return byteRate ? std::optional(double(size) / byteRate) : std::nullopt;
        at += 8 + qsizetype(size);
    }
    return std::nullopt;
}

} // namespace

// Both arguments go into one arg() call, so a "%2" inside `text` is left alone instead of being
// filled in. The length has one decimal: 1.52 seconds reads "1.5".
QString fixedRecognitionText(const QString& text, double seconds)
{
    return QStringLiteral("%1，录音%2秒").arg(text, QString::number(seconds, 'f', 1));
}

WebSocketScript fixedAnswerStreamScript(const StandInFixedAnswerOptions& options)
{
    const QString text = options.recognitionText;
    WebSocketScript script;
    script.rules = {WebSocketRule::onConnected(
        {WebSocketAction::sendText(QStringLiteral(R"({"type":"ready"})"))})};
    // The text is captured by value, because the handler runs long after `options` may be gone.
    script.handler
        = [text](StandInWebSocketConnection& connection, const StandInWebSocketEvent& event) {
              // Audio frames need no answer here; their size is taken from the connection's log
              // once the client finishes.
              if (event.kind != StandInWebSocketEvent::Kind::Text)
                  return;
              const QJsonObject message = QJsonDocument::fromJson(event.text.toUtf8()).object();
              if (message.value(QStringLiteral("type")).toString() != QStringLiteral("finish"))
                  return;
              // 80000 logged bytes give 80000 / 32000 = 2.5 seconds. A stream finished without
              // audio still gets a final text, with a length of 0.0.
              const double seconds = double(connection.log().binaryBytes()) / kBytesPerSecond;
              connection.sendText(QString::fromUtf8(
                  QJsonDocument(
                      QJsonObject {{QStringLiteral("type"), QStringLiteral("final")},
                                   {QStringLiteral("text"), fixedRecognitionText(text, seconds)}})
                      .toJson(QJsonDocument::Compact)));
          };
    return script;
}

// Handlers capture the recognition text by copy, so `options` needn't outlive this call.
void scriptFixedAnswers(StandInService& service, const StandInFixedAnswerOptions& options)
{
    const QJsonObject empty;
    service.setRoute(QStringLiteral("GET"), QStringLiteral("healthz"),
                     {200, {{"Content-Type", "text/plain"}}, "ok"});
    service.setRoute(QStringLiteral("POST"), QStringLiteral("api/telemetry/events"), json(empty));

    // Sign-in of the test account; anyone else is a new account that the code registers.
    service.setHandler(
        QStringLiteral("POST"), QStringLiteral("api/auth/account-lookup"),
        [](const StandInRequest& request) {
            const QString identifier
                = requestObject(request).value(QStringLiteral("identifier")).toString();
            // `known` drives three fields together, so that the account's existence, its password
            // and the next step can't contradict each other. An unknown address with "@" is
            // reported as "email" and sent to registration; without "@" it is reported as "phone".
            const bool known = isTestIdentifier(identifier);
            return json(
                {{QStringLiteral("exists"), known},
                 {QStringLiteral("credential_kind"),
                  identifier.contains(u'@') ? QStringLiteral("email") : QStringLiteral("phone")},
                 {QStringLiteral("password_available"), known},
                 {QStringLiteral("next_step"),
                  known ? QStringLiteral("login_with_password")
                        : QStringLiteral("register_with_code")}});
        });
    for (const char* path : {"api/auth/send-sms-code", "api/auth/send-email-code"})
        service.setRoute(QStringLiteral("POST"), QString::fromLatin1(path), json(empty));
    // Only the code is checked, not whom it was sent to, so registering a new account also ends in
    // the test account's session.
    for (const char* path : {"api/auth/verify-code", "api/auth/verify-email-code"}) {
        service.setHandler(
            QStringLiteral("POST"), QString::fromLatin1(path), [](const StandInRequest& request) {
                const QString code
                    = requestObject(request).value(QStringLiteral("code")).toString();
                if (code.trimmed() != str(StandInTestAccount::kCode))
                    return refusal(400, QStringLiteral("验证码错误"));
                return json(issuedSession());
            });
    }
    // The password must match exactly, while the identifier may differ in spaces or e-mail case.
    // Either mismatch gets the same 401 answer.
    service.setHandler(
        QStringLiteral("POST"), QStringLiteral("api/auth/password-login"),
        [](const StandInRequest& request) {
            const QJsonObject body = requestObject(request);
            if (!isTestIdentifier(body.value(QStringLiteral("identifier")).toString())
                || body.value(QStringLiteral("password")).toString()
                    != str(StandInTestAccount::kPassword))
                return refusal(401, QStringLiteral("账号或密码错误"));
            return json(issuedSession());
        });
    // The refresh token sent isn't looked at: any refresh succeeds with the next numbered pair.
    service.setHandler(QStringLiteral("POST"), QStringLiteral("api/auth/refresh"),
                       [](const StandInRequest&) { return json(issuedSession()); });
    service.setHandler(QStringLiteral("GET"), QStringLiteral("api/account/me"),
                       [](const StandInRequest&) { return json(profile()); });

    // Recognition and clean-up.
    const QString text = options.recognitionText;
    // An upload without readable WAV audio is refused with 400, unlike an empty stream, which
    // still gets its final text.
    service.setHandler(
        QStringLiteral("POST"), QStringLiteral("api/asr"), [text](const StandInRequest& request) {
            const auto seconds = uploadedAudioSeconds(request.body);
            if (!seconds)
                return refusal(400, QStringLiteral("没有音频"));
            return json({{QStringLiteral("text"), fixedRecognitionText(text, *seconds)}});
        });
    // The JSON value is passed back as it came, so the cleaned text equals the recognised one.
    service.setHandler(QStringLiteral("POST"), QStringLiteral("api/process-text"),
                       [](const StandInRequest& request) {
                           return json({{QStringLiteral("text"),
                                         requestObject(request).value(QStringLiteral("text"))}});
                       });
    service.setRoute(QStringLiteral("POST"), QStringLiteral("api/extract-hotwords"),
                     json({{QStringLiteral("hotwords"), QJsonArray()}}));

    // An account with nothing stored yet.
    service.setRoute(QStringLiteral("GET"), QStringLiteral("api/account/dictionary/changes"),
                     json(QJsonObject {{QStringLiteral("entries"), QJsonArray()},
                                       {QStringLiteral("cursor"), 0}}));
    service.setRoute(QStringLiteral("GET"),
                     QStringLiteral("api/account/favorite-shortcuts/changes"),
                     json(QJsonObject {{QStringLiteral("shortcuts"), QJsonArray()},
                                       {QStringLiteral("cursor"), 0}}));
    service.setRoute(
        QStringLiteral("POST"),
        QStringLiteral("api/account/dictionary/pronunciation-aliases/backfill"),
        json({{QStringLiteral("requestedTerms"), 0}, {QStringLiteral("updatedEntries"), 0}}));
    // Pushes are taken and nothing comes back changed.
    service.setRoute(QStringLiteral("POST"), QStringLiteral("api/account/dictionary/sync"),
                     json({{QStringLiteral("entries"), QJsonArray()}}));
    service.setRoute(QStringLiteral("POST"), QStringLiteral("api/account/favorite-shortcuts/sync"),
                     json({{QStringLiteral("shortcuts"), QJsonArray()}}));
    service.setRoute(QStringLiteral("POST"), QStringLiteral("api/account/voice-assets"),
                     json({{QStringLiteral("items"), QJsonArray()}}));
    service.setRoute(QStringLiteral("GET"), QStringLiteral("api/account/voice-assets"),
                     json({{QStringLiteral("items"), QJsonArray()}}));

    service.setWebSocketScript(fixedAnswerStreamScript(options));
}

} // namespace velliper::test

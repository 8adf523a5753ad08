#pragma once

#include <QString>

namespace velliper::test {

class StandInService;
struct WebSocketScript;

// The test account that the fixed answers know. Its sign-in works by password or by the fixed
// verification code, with the phone number or the e-mail address.
struct StandInTestAccount
{
    static constexpr char16_t kPhone[] = u"13800000000";
    static constexpr char16_t kEmail[] = u"test@velliper.example";
    static constexpr char16_t kPassword[] = u"velliper-test";
    static constexpr char16_t kCode[] = u"123456";
    static constexpr char16_t kUserID[] = u"standin-user";
};

struct StandInFixedAnswerOptions
{
    // The recognised text; the answer appends the length of the audio it was given.
    QString recognitionText = QStringLiteral("这是本地替身服务的识别结果");
};

// Scripts the answers a whole dictation needs, so that the application can be run end to end
// against the stand-in: the route probe, telemetry, sign-in of the test account (lookup, codes,
// password, profile, token refresh), streaming and one-shot recognition (the fixed text with the
// audio's length), clean-up (the text echoed), hotword extraction (none) and the data sync (an
// empty account). Replaces the service's WebSocket script; later setRoute() calls still win.
void scriptFixedAnswers(StandInService& service, const StandInFixedAnswerOptions& options = {});

// The stream part of the fixed answers: ready at once, the final text when the client finishes.
WebSocketScript fixedAnswerStreamScript(const StandInFixedAnswerOptions& options = {});

// The recognition answer's text for `seconds` of audio.
QString fixedRecognitionText(const QString& text, double seconds);

} // namespace velliper::test

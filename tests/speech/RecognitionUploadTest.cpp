#include "CaptureTestSupport.h"
#include "PcmTestSignals.h"
#include "RecordedSpeechEvents.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "core/AccountCredentialsSource.h"
#include "foundation/Json.h"
#include "platform/UserDefaults.h"
#include "speech/ASRClient.h"
#include "speech/SessionRefresher.h"
#include "support/NetworkTestSupport.h"

#include <QRegularExpression>
#include <QtEndian>

#include <atomic>
#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

class SignedIn final : public AccountCredentialsSource
{
public:
    AccountCredentialSnapshot credentials() override
    {
        // These tokens are separate from the stored user ID, so a test can remove the ID and still
        // have a token on offer.
        return {QStringLiteral("access-1"), QStringLiteral("refresh-1")};
    }
};

// The account's shared refresh, played by the test: a new token, or its own failure.
class ScriptedRefresher final : public SessionRefresher
{
public:
    explicit ScriptedRefresher(std::optional<QString> token)
        : m_token(std::move(token))
    { }
    QString refreshSessionForAuthenticatedRetry(std::stop_token) override
    {
        // Counted before the outcome is decided, so a refresh that fails counts too.
        ++calls;
        if (!m_token)
            throw URLError(URLErrorCode::timedOut);
        return *m_token;
    }
    // Atomic because the refresh may run on a different thread from the one that reads the count.
    std::atomic<int> calls = 0;

private:
    // An empty value makes the refresh fail with a time-out instead of returning a token.
    std::optional<QString> m_token;
};

QByteArray speech(qsizetype frames)
{
    // 320 samples are 20 ms, so 100 frames are 2 s or 64000 bytes, the size the event checks below
    // expect.
    return tonePcm(320 * frames, 9000, 300);
}

// Speech without a pause: the level changes every 100 ms, too briefly for a pause. (A steady tone
// would be its own noise floor and count as one long pause.)
QByteArray speechWithoutPauses(int seconds)
{
    QByteArray out;
    // A block of 1600 samples lasts 100 ms, hence ten to the second; even blocks are loud and odd
    // ones quieter.
    for (int block = 0; block < seconds * 10; ++block)
        out += tonePcm(1600, block % 2 ? 2000 : 9000, 300);
    return out;
}

// 6 s with a 2 s pause, which the preprocessing shortens to 4.52 s.
QByteArray recordingWithAPause()
{
    // 50 + 100 + 150 frames make 300, or 192000 bytes. Of these, 74 pause frames are removed,
    // which leaves 226 frames: 226 * 0.02 s = 4.52 s.
    return speech(50) + constantPcm(320 * 100, 2) + speech(150);
}

// The one part of a multipart/form-data body.
struct FormPart
{
    // Split at the line feed, so a line can still end in a carriage return; trim it before
    // comparing.
    QList<QByteArray> headerLines;
    QByteArray content;
};

// Cuts the opening and closing boundary lines off the body and splits the rest at its first blank
// line. Returns nothing if either boundary or the blank line is absent. A further part would not
// be noticed here but would end up in content, where the exact WAV size check catches it.
std::optional<FormPart> onlyPart(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray head = "--" + boundary + "\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    if (!body.startsWith(head) || !body.endsWith(tail))
        return std::nullopt;
    const QByteArray inner = body.mid(head.size(), body.size() - head.size() - tail.size());
    const qsizetype split = inner.indexOf("\r\n\r\n");
    if (split < 0)
        return std::nullopt;
    // The separator is four bytes long; the content after it is binary and must be taken
    // unchanged.
    return FormPart {inner.left(split).split('\n'), inner.mid(split + 4)};
}

quint32 le32(const QByteArray& bytes, qsizetype offset)
{
    // Reads at any alignment but does not check the length, so the caller must first make sure
    // that four bytes exist at the offset.
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 le16(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

// Runs the body and returns a copy of the expected error, so that its fields can be checked
// afterwards. Both other outcomes, a different error and none at all, record a test failure and
// leave by an exception, since there is no E to return.
template<typename E>
E thrown(const std::function<void()>& body)
{
    try {
        // The handler for E has to come before the one for std::exception, which would otherwise
        // take an E derived from it.
        body();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error " << describeDiagnosticError(other).toStdString();
        throw;
    }
    ADD_FAILURE() << "no error";
    // Thrown outside the try block, so the handlers above cannot catch it; it ends the calling
    // test.
    throw std::runtime_error("no error");
}

// Sends through the real transport with its time limits cut to two seconds, so that a time-out
// of the upload (90 s and more) shows within a test.
class ShortLimits final : public HttpTransport
{
public:
    explicit ShortLimits(std::shared_ptr<HttpTransport> inner)
        : m_inner(std::move(inner))
    { }
    HttpResult send(const HttpRequest& request, const HttpSendOptions& options,
                    std::stop_token stop, HttpTaskMetrics* metrics) override
    {
        // Works on copies, as the caller's request and options are const. Both limits are cut,
        // because either one left at its usual length could keep the test waiting.
        HttpRequest shortened = request;
        shortened.timeoutInterval = Seconds(2);
        HttpSendOptions limited = options;
        limited.hardTimeout = Seconds(2);
        return m_inner->send(shortened, limited, std::move(stop), metrics);
    }

private:
    std::shared_ptr<HttpTransport> m_inner;
};

class OneShotUpload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The spaces and line break around the ID are deliberate: the client must accept such an
        // ID as signed in, and a later test checks that the stored text is not rewritten.
        UserDefaults::appGroupOrStandard().set(QStringLiteral("account.currentUserID"),
                                               QStringLiteral(" user-1 \n"));
        AccountCredentialsSource::setShared(std::make_shared<SignedIn>());
        client.setRecordingSessionID(QStringLiteral("session-9"));
    }
    void TearDown() override
    {
        routes.settle();
        // Both are process-wide, so without this the next test would start with this test's token
        // source or refresher.
        AccountCredentialsSource::setShared(nullptr);
        SessionRefresher::setShared(nullptr);
    }

    void answer(ScriptedResponse response) { answerInTurn({response}); }
    // A later call replaces the script. The last answer goes on being served, so a single one
    // covers several uploads; the test of a second rejection relies on that.
    void answerInTurn(QList<ScriptedResponse> responses)
    {
        routes.primary.setRouteSequence(QStringLiteral("POST"), QStringLiteral("api/asr"),
                                        std::move(responses));
    }
    // Lists just the recognition posts; a token refresh goes to another path and does not disturb
    // the counts.
    QList<StandInRequest> uploads() const
    {
        return routes.primary.requests(QStringLiteral("POST"), QStringLiteral("api/asr"));
    }
    ASRResult recognize(const QByteArray& pcm,
                        const std::optional<QString>& requestID = QStringLiteral("REQ-1"))
    {
        return client.recognize(pcm, VoiceOutputMode::WrittenCleanup, requestID);
    }

    // Declared before the client, whose initialiser reads the chooser's base URL and takes the
    // input. Members are built in this order and destroyed in reverse.
    TwoRoutes routes;
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    ASRClient client {input, nullptr, routes.chooser->primaryBaseURL()};
    RecordedSpeechEvents events;
};

ScriptedResponse jsonAnswer(int status, const QByteArray& body)
{
    return {status, {{"Content-Type", "application/json"}}, body};
}

} // namespace

TEST_F(OneShotUpload, PostsTheShortenedRecordingAsMultipartWavAndReturnsTheText)
{
    answer(jsonAnswer(200, R"({"text":"  你好，世界 \n"})"));
    const QByteArray pcm = recordingWithAPause();
    const ASRResult result = recognize(pcm);

    // 192000 - 47360 = 144640 bytes, and at 32000 bytes a second that is 4.52 s.
    const qsizetype processedBytes = pcm.size() - 74 * 640;
    EXPECT_EQ(result.text, QStringLiteral("你好，世界"));
    EXPECT_EQ(result.processedPCM.size(), processedBytes);
    EXPECT_DOUBLE_EQ(result.audioSeconds, 4.52);
    ASSERT_TRUE(result.trimMetrics);
    EXPECT_DOUBLE_EQ(result.trimMetrics->originalSeconds, 6.0);
    EXPECT_DOUBLE_EQ(result.trimMetrics->processedSeconds, 4.52);
    // A difference of two doubles need not equal 1.48 exactly, hence the tolerance.
    EXPECT_NEAR(result.trimMetrics->savedSeconds, 1.48, 1e-9);
    EXPECT_TRUE(result.trimMetrics->applied);
    EXPECT_EQ(client.lastProcessedPCM(), result.processedPCM);
    EXPECT_EQ(client.lastRecognizedText(), QStringLiteral("你好，世界"));

    ASSERT_EQ(uploads().size(), 1);
    const StandInRequest request = uploads()[0];
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/api/asr"));
    // The boundary is captured because the body has to be taken apart with the very one the header
    // announces.
    const QRegularExpressionMatch contentType
        = QRegularExpression(QStringLiteral("^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-"
                                            "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"))
              .match(QString::fromLatin1(request.header("Content-Type")));
    ASSERT_TRUE(contentType.hasMatch()) << request.header("Content-Type").toStdString();
    EXPECT_EQ(request.header("X-Velliper-ASR-Request-ID"), QByteArray("REQ-1"));
    EXPECT_EQ(request.header("X-Velliper-ASR-Trim-Original-Seconds"), QByteArray("6.000"));
    EXPECT_EQ(request.header("X-Velliper-ASR-Trim-Processed-Seconds"), QByteArray("4.520"));
    EXPECT_EQ(request.header("X-Velliper-ASR-Trim-Saved-Seconds"), QByteArray("1.480"));
    EXPECT_EQ(request.header("X-Velliper-ASR-Trim-Applied"), QByteArray("1"));
    EXPECT_EQ(request.header("X-Velliper-Mode"), QByteArray("writtenCleanup"));
    EXPECT_EQ(request.header("X-Velliper-Audio-Seconds"), QByteArray("4.520"));
    EXPECT_EQ(request.header("X-Velliper-Install-ID"), UsageTelemetry::installID().toUtf8());
    EXPECT_EQ(request.header("X-Velliper-Session-ID"), UsageTelemetry::currentSessionID().toUtf8());
    EXPECT_EQ(request.header("X-Velliper-Platform"), QByteArray("macos"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer access-1"));

    const auto part = onlyPart(request.body, contentType.captured(1).toLatin1());
    ASSERT_TRUE(part) << "not one multipart part";
    ASSERT_EQ(part->headerLines.size(), 2);
    EXPECT_EQ(part->headerLines[0].trimmed(),
              QByteArray(R"(Content-Disposition: form-data; name="audio"; filename="audio.wav")"));
    EXPECT_EQ(part->headerLines[1].trimmed(), QByteArray("Content-Type: audio/wav"));
    const QByteArray& wav = part->content;
    // Must stop the test on a mismatch: the reads below use fixed offsets into the 44-byte header.
    ASSERT_EQ(wav.size(), 44 + processedBytes);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out its own eight leading bytes: 144684 - 8 = 144676, which is the data
    // plus 36.
    EXPECT_EQ(le32(wav, 4), quint32(processedBytes + 36));
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u); // integer PCM
    EXPECT_EQ(le16(wav, 22), 1u); // mono
    EXPECT_EQ(le32(wav, 24), 16000u);
    // Bytes per second: 16000 samples of two bytes on one channel. The block size after it is the
    // two bytes of one sample.
    EXPECT_EQ(le32(wav, 28), 32000u);
    EXPECT_EQ(le16(wav, 32), 2u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(le32(wav, 40), quint32(processedBytes));
    // Ties the upload to the result: the bytes sent are the ones the caller gets back.
    EXPECT_EQ(wav.mid(44), result.processedPCM);

    // The events describe the processed audio, not the recording or the WAV.
    const auto starts = events.named(QStringLiteral("asr_upload_start"));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(withoutStamps(starts[0]),
              (DiagnosticAttributes {
                  {QStringLiteral("recording_session_id"), QStringLiteral("session-9")},
                  {QStringLiteral("mode"), QStringLiteral("writtenCleanup")},
                  {QStringLiteral("bytes"), QString::number(processedBytes)},
                  {QStringLiteral("audio_seconds"), QStringLiteral("4.520")}}));
    EXPECT_TRUE(events.named(QStringLiteral("asr_upload_failed")).empty());
    const auto results = events.named(QStringLiteral("network_result"));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].value(QStringLiteral("stage")), QStringLiteral("asr"));
    EXPECT_EQ(results[0].value(QStringLiteral("status")), QStringLiteral("200"));
}

TEST_F(OneShotUpload, RequestIDHeaderOnlyWhenGiven)
{
    answer(jsonAnswer(200, R"({"text":"好"})"));
    // A missing ID and an empty one must look the same to the service; both read back as an empty
    // header value.
    const std::vector<std::pair<std::optional<QString>, QByteArray>> table = {
        {std::nullopt, ""},
        {QString(), ""},
        {QStringLiteral("6F1E0C7A-2B7D-4C1E-9A55-0D1C2B3A4F5E"),
         "6F1E0C7A-2B7D-4C1E-9A55-0D1C2B3A4F5E"},
    };
    for (const auto& [requestID, expected] : table) {
        // The log grows with each upload, so it is emptied for the count of one to describe this
        // round.
        routes.primary.clearRequests();
        recognize(speech(100), requestID);
        ASSERT_EQ(uploads().size(), 1);
        EXPECT_EQ(uploads()[0].header("X-Velliper-ASR-Request-ID"), expected);
    }
}

TEST_F(OneShotUpload, RequestTimeOutGrowsWithTheProcessedAudio)
{
    answer(jsonAnswer(200, R"({"text":"好"})"));
    for (const auto& [seconds, timeout] : {std::pair {3, "90.0"}, std::pair {60, "150.0"}}) {
        const ASRResult result = recognize(speechWithoutPauses(seconds));
        // Equal lengths show that nothing was trimmed, so the time-out is tested against the
        // intended duration.
        EXPECT_EQ(result.audioSeconds, seconds);
        const auto starts = events.named(QStringLiteral("network_start"));
        ASSERT_FALSE(starts.empty());
        // 3 s of audio gives 90 s and 60 s gives 150 s, while the hard limit reported beside it
        // stays at 90 s. The last event is taken because the earlier round left its own.
        EXPECT_EQ(starts.back().value(QStringLiteral("timeout")), QLatin1String(timeout));
        EXPECT_EQ(starts.back().value(QStringLiteral("hard_timeout")), QStringLiteral("90.0"));
    }
}

TEST_F(OneShotUpload, EmptyRecordingIsRefusedWithoutARequest)
{
    const auto error = thrown<ASRError>([&] { recognize({}); });
    EXPECT_EQ(error.which(), ASRError::Case::EmptyAudioCapture);
    EXPECT_EQ(error.errorDescription(), QStringLiteral("采集失败，请重试"));
    const auto recorded = events.events();
    // The count covers events of every kind, so it also rules out an upload or network event.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].first, QStringLiteral("audio_capture_empty"));
    EXPECT_EQ(withoutStamps(recorded[0].second),
              (DiagnosticAttributes {
                  {QStringLiteral("recording_session_id"), QStringLiteral("session-9")},
                  {QStringLiteral("mode"), QStringLiteral("writtenCleanup")}}));
    EXPECT_TRUE(routes.primary.requests().isEmpty());
}

TEST_F(OneShotUpload, SignedOutSendsNothing)
{
    // No stored ID and one of nothing but white space both mean signed out, even though the
    // credentials source still offers an access token.
    for (const QVariant& stored : {QVariant(), QVariant(QStringLiteral("  \n"))}) {
        UserDefaults::appGroupOrStandard().set(QStringLiteral("account.currentUserID"), stored);
        const auto error = thrown<AuthSessionExpiredError>([&] { recognize(speech(100)); });
        EXPECT_EQ(error.serverDetail(), QStringLiteral("未登录"));
        EXPECT_EQ(error.message(), QStringLiteral("登录异常请重试"));
    }
    EXPECT_TRUE(routes.primary.requests().isEmpty());
    EXPECT_TRUE(events.events().empty());
    // The processed audio is kept for diagnostics even so.
    EXPECT_EQ(client.lastProcessedPCM(), speech(100));
}

TEST_F(OneShotUpload, ServerAnswersMapToTheirErrors)
{
    struct Case
    {
        const char* name;
        ScriptedResponse response;
        ASRError expected;
        QString description;
    };
    // Covers a detail that is trimmed, a quota answer without one, which falls back to the
    // standard text, and other statuses, which keep just their number. The quota details are
    // compared through the error's equality, since the description does not show them.
    const std::vector<Case> table = {
        {"quota with detail", jsonAnswer(402, R"({"detail":"  套餐已用完 \n"})"),
         ASRError::quotaInsufficient(QStringLiteral("套餐已用完")), QStringLiteral("可用时长不足")},
        {"quota without detail", jsonAnswer(402, ""),
         ASRError::quotaInsufficient(QStringLiteral("可用时长不足")),
         QStringLiteral("可用时长不足")},
        {"server error with detail", jsonAnswer(500, R"({"detail":"识别服务繁忙"})"),
         ASRError::serverError(500), QStringLiteral("识别失败：HTTP 500")},
        {"unknown route",
         {404, {}, {}},
         ASRError::serverError(404),
         QStringLiteral("识别失败：HTTP 404")},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        answer(c.response);
        // A recording of 100 frames passes the preprocessing unchanged, which gives the 64000
        // bytes and 2.000 s expected below.
        const auto error = thrown<ASRError>([&] { recognize(speech(100)); });
        EXPECT_TRUE(error == c.expected);
        EXPECT_EQ(error.errorDescription(), c.description);
        const auto failed = events.named(QStringLiteral("asr_upload_failed"));
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(withoutStamps(failed.back()),
                  (DiagnosticAttributes {
                      {QStringLiteral("recording_session_id"), QStringLiteral("session-9")},
                      {QStringLiteral("status"), QString::number(c.response.status)},
                      {QStringLiteral("bytes"), QStringLiteral("64000")},
                      {QStringLiteral("audio_seconds"), QStringLiteral("2.000")}}));
    }
    // None of the failures may leave a text behind that looks like a recognition.
    EXPECT_EQ(client.lastRecognizedText(), QString());
}

TEST_F(OneShotUpload, SuccessWithoutUsableText)
{
    // White space is trimmed before the text is judged, so this successful answer counts as empty
    // and becomes an error with its own event.
    answer(jsonAnswer(200, R"({"text":" \n "})"));
    const auto empty = thrown<ASRError>([&] { recognize(recordingWithAPause()); });
    EXPECT_EQ(empty.which(), ASRError::Case::EmptyResult);
    EXPECT_EQ(empty.errorDescription(), QStringLiteral("未识别到内容"));
    const auto reported = events.named(QStringLiteral("asr_empty_result"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(
        withoutStamps(reported[0]),
        (DiagnosticAttributes {
            {QStringLiteral("recording_session_id"), QStringLiteral("session-9")},
            {QStringLiteral("bytes"), QString::number(recordingWithAPause().size() - 74 * 640)},
            {QStringLiteral("audio_seconds"), QStringLiteral("4.520")},
            {QStringLiteral("trim_applied"), QStringLiteral("1")},
            {QStringLiteral("trim_saved_seconds"), QStringLiteral("1.480")}}));

    // An answer that is not the expected JSON passes the decoding error on, unreported.
    for (const QByteArray& body :
         {QByteArray(R"({"result":"好"})"), QByteArray("好"), QByteArray(R"({"text":7})")}) {
        answer(jsonAnswer(200, body));
        thrown<JsonDecodingError>([&] { recognize(speech(100)); });
    }
    // Still the one event from the first part, so none of the three undecodable answers was
    // reported as empty.
    EXPECT_EQ(events.named(QStringLiteral("asr_empty_result")).size(), 1u);
    EXPECT_TRUE(events.named(QStringLiteral("asr_upload_failed")).empty());
    EXPECT_EQ(client.lastProcessedPCM(), speech(100));
}

TEST_F(OneShotUpload, TransportTimeOutIsPassedOnAndReported)
{
    // The answer would come long after any limit; the retry on the other route waits as well.
    const ScriptedResponse late {200, {}, R"({"text":"迟到"})", 60000};
    answer(late);
    routes.global.setRoute(QStringLiteral("POST"), QStringLiteral("api/asr"), late);
    NetworkClient::Configuration configuration;
    configuration.routeChooser = routes.chooser;
    // Wraps the real transport, so the time-out comes from the actual sending code and is not
    // simulated.
    configuration.session = std::make_shared<ShortLimits>(makeHttpSession({}));
    configuration.pathMonitorFactory = routes.network->factory();
    // The recognition client already exists at this point; the upload has to go through the shared
    // network client for the short limits to apply.
    NetworkClient::setShared(std::make_shared<NetworkClient>(configuration));

    const auto error = thrown<URLError>([&] { recognize(speech(100)); });
    EXPECT_EQ(error.code(), URLErrorCode::timedOut);
    const auto failed = events.named(QStringLiteral("asr_upload_failed"));
    // Two routes are tried, but the caller sees one failed upload and so one event.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(withoutStamps(failed[0]),
              (DiagnosticAttributes {
                  {QStringLiteral("recording_session_id"), QStringLiteral("session-9")},
                  {QStringLiteral("error"), QStringLiteral("domain=NSURLErrorDomain code=-1001")},
                  {QStringLiteral("bytes"), QStringLiteral("64000")},
                  {QStringLiteral("audio_seconds"), QStringLiteral("2.000")}}));
    EXPECT_EQ(client.lastProcessedPCM(), speech(100));
}

TEST_F(OneShotUpload, RejectedTokenIsRefreshedOnceAndTheSameRequestResent)
{
    auto refresher = std::make_shared<ScriptedRefresher>(QStringLiteral("access-2"));
    SessionRefresher::setShared(refresher);
    // The first answer rejects the old token and the second accepts the resend.
    answerInTurn(
        {jsonAnswer(401, R"({"detail":"令牌已过期"})"), jsonAnswer(200, R"({"text":"好"})")});
    EXPECT_EQ(recognize(speech(100)).text, QStringLiteral("好"));

    EXPECT_EQ(refresher->calls, 1);
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Authorization"), QByteArray("Bearer access-1"));
    EXPECT_EQ(sent[1].header("Authorization"), QByteArray("Bearer access-2"));
    // Byte equality includes the boundary, so the body must be reused and not built anew; the
    // matching Content-Type confirms it.
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(sent[1].header("Content-Type"), sent[0].header("Content-Type"));
    EXPECT_EQ(sent[1].header("X-Velliper-ASR-Request-ID"), QByteArray("REQ-1"));

    const auto names = events.names();
    const auto count = [&](const char* name) {
        return std::count(names.begin(), names.end(), QString::fromLatin1(name));
    };
    // The rejected first attempt is reported as failed although the recognition succeeds in the
    // end. The event for a session that could not be renewed must stay absent.
    EXPECT_EQ(count("asr_upload_failed"), 1);
    EXPECT_EQ(count("asr_auth_rejected_refresh_attempt"), 1);
    EXPECT_EQ(count("asr_auth_rejected_without_signout"), 0);
    EXPECT_EQ(withoutStamps(events.named(QStringLiteral("asr_upload_failed"))[0])
                  .value(QStringLiteral("status")),
              QStringLiteral("401"));
    EXPECT_EQ(withoutStamps(events.named(QStringLiteral("asr_auth_rejected_refresh_attempt"))[0]),
              (DiagnosticAttributes {
                  {QStringLiteral("recording_session_id"), QStringLiteral("session-9")},
                  {QStringLiteral("detail"), QStringLiteral("令牌已过期")}}));
}

TEST_F(OneShotUpload, SecondRejectionIsAServerErrorWithoutAnotherRefresh)
{
    auto refresher = std::make_shared<ScriptedRefresher>(QStringLiteral("access-2"));
    SessionRefresher::setShared(refresher);
    // This one answer serves both uploads, so the refreshed token is rejected as well.
    answer(jsonAnswer(401, ""));
    const auto error = thrown<ASRError>([&] { recognize(speech(100)); });
    // A renewed token that is refused is treated as a fault of the service, not as an expired
    // session, which also keeps the client from refreshing in a loop.
    EXPECT_TRUE(error == ASRError::serverError(401));
    EXPECT_EQ(refresher->calls, 1);
    EXPECT_EQ(uploads().size(), 2);
    EXPECT_EQ(events.named(QStringLiteral("asr_upload_failed")).size(), 2u);
    EXPECT_TRUE(events.named(QStringLiteral("asr_auth_rejected_without_signout")).empty());
}

TEST_F(OneShotUpload, TheAccountClientsSharedRefreshIsInstalled)
{
    // No refresher is installed in this test, so the client has to fall back on the account
    // client's refresh, which takes its tokens from this provider.
    auto session = std::make_shared<AppGroupAccountSessionProvider>(
        UserDefaults::appGroupOrStandard(), nullptr);
    AppGroupAccountSessionProvider::setShared(session);
    AccountSessionValues values;
    values.userID = QStringLiteral("user-1");
    values.accessToken = QStringLiteral("access-1");
    values.refreshToken = QStringLiteral("refresh-1");
    // Stores the refresh token that the request to api/auth/refresh must carry.
    session->signIn(values);
    routes.primary.setRoute(
        QStringLiteral("POST"), QStringLiteral("api/auth/refresh"),
        jsonAnswer(
            200, R"({"user_id":"user-1","access_token":"access-2","refresh_token":"refresh-2"})"));
    answerInTurn({jsonAnswer(401, ""), jsonAnswer(200, R"({"text":"好"})")});

    EXPECT_EQ(recognize(speech(100)).text, QStringLiteral("好"));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Authorization"), QByteArray("Bearer access-1"));
    EXPECT_EQ(sent[1].header("Authorization"), QByteArray("Bearer access-2"));
    const auto refreshes
        = routes.primary.requests(QStringLiteral("POST"), QStringLiteral("api/auth/refresh"));
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(json::parseObject(refreshes[0].body).value(QStringLiteral("refresh_token")),
              QStringLiteral("refresh-1"));
    // The service hands out a new refresh token with the access token; it must be stored, as the
    // next refresh has to send it.
    EXPECT_EQ(session->credentials().refreshToken, QStringLiteral("refresh-2"));
}

TEST_F(OneShotUpload, FailedRefreshEndsTheSessionWithoutSigningOut)
{
    struct Case
    {
        const char* name;
        // Setting an empty one below clears the shared refresher, which brings the account
        // client's refresh into play.
        std::shared_ptr<SessionRefresher> refresher; // empty: the account client's refresh
        QByteArray body;
        QString detail;
        QString refreshError;
    };
    const std::vector<Case> table = {
        {"account refresh without a stored session", nullptr, R"({"detail":" 会话已失效 "})",
         QStringLiteral("会话已失效"), QStringLiteral("domain=AuthSessionExpiredError code=1")},
        {"refresh fails", std::make_shared<ScriptedRefresher>(std::nullopt), "",
         QStringLiteral("HTTP 401"), QStringLiteral("domain=NSURLErrorDomain code=-1001")},
    };
    // The account's session store holds no tokens (and no keychain), whatever the headers send.
    AppGroupAccountSessionProvider::setShared(std::make_shared<AppGroupAccountSessionProvider>(
        UserDefaults::appGroupOrStandard(), nullptr));
    // Installed after the provider, so the upload still carries access-1 and reaches the 401 while
    // the account refresh finds no tokens.
    AccountCredentialsSource::setShared(std::make_shared<SignedIn>());
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        SessionRefresher::setShared(c.refresher);
        routes.primary.clearRequests();
        answer(jsonAnswer(401, c.body));
        const auto error = thrown<AuthSessionExpiredError>([&] { recognize(speech(100)); });
        EXPECT_EQ(error.serverDetail(), c.detail);
        EXPECT_EQ(error.message(), QStringLiteral("登录异常请重试"));
        // Without a new token there is nothing to resend, so one upload is all the service sees.
        EXPECT_EQ(uploads().size(), 1);
        // Events from the earlier row remain, so the last one belongs to this row. An empty body
        // gives the detail "HTTP 401".
        EXPECT_EQ(
            withoutStamps(events.named(QStringLiteral("asr_auth_rejected_refresh_attempt")).back())
                .value(QStringLiteral("detail")),
            c.detail);
        EXPECT_EQ(
            withoutStamps(events.named(QStringLiteral("asr_auth_rejected_without_signout")).back()),
            (DiagnosticAttributes {
                {QStringLiteral("recording_session_id"), QStringLiteral("session-9")},
                {QStringLiteral("detail"), c.detail},
                {QStringLiteral("refresh_error"), c.refreshError}}));
    }
    // The session is left as it was.
    EXPECT_EQ(UserDefaults::appGroupOrStandard().string(QStringLiteral("account.currentUserID")),
              QStringLiteral(" user-1 \n"));
}

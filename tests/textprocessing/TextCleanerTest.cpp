/*
 * Runs TextCleaner::process against a scripted account service and checks what it returns, sends,
 * logs and counts. A test sets the service's answer, calls process, then reads the result, the
 * recorded requests, the captured log and the usage counts of its dictionary entries. The fixture
 * signs a session in first, so requests carry a token and a rejected one leads to a refresh on the
 * same service. The cases follow a transcript from local preparation through the request and its
 * retry to the repair of the answer, and cover the fallback to the prepared text when a step
 * fails.
 */
#include "textprocessing/TextCleaner.h"

#include "account/AccountAPIClientTestSupport.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Uuid.h"
#include "memories/FavoriteShortcutStore.h"
#include "platform/ModelContext.h"
#include "support/NamedCases.h"
#include "textprocessing/ModeOptionKeys.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Entries = std::vector<std::shared_ptr<DictionaryEntry>>;
using Mode = VoiceOutputMode;

namespace {

constexpr char kPath[] = "api/process-text";

// Only the term, the priority and the usage count vary between tests. Each call makes a new
// identifier, so two entries with the same term stay distinct.
std::shared_ptr<DictionaryEntry> entry(const QString& term, qint64 priority = 0, qint64 usage = 0)
{
    return std::make_shared<DictionaryEntry>(
        QUuid::createUuid(), QString(), QString(), DictionaryEntry::EntryType::CustomPhrase,
        QString(), term, false, u"app"_s, false, priority, false, usage, QString(), 0, QString());
}

// Undefined leaves memoryDecision out, while Null writes an explicit null, so both forms can be
// tested. The extra unknownKey makes each test that accepts such an answer also show that unknown
// keys do no harm.
QByteArray answer(const QString& text, const QJsonValue& decision = QJsonValue::Undefined)
{
    QJsonObject body {{u"text"_s, text}, {u"unknownKey"_s, 1}};
    if (!decision.isUndefined())
        body.insert(u"memoryDecision"_s, decision);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The service played by the stand-in on the primary route, with a signed-in session whose
// refresh goes to the same stand-in.
class TextCleanerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cleaner is given only a URL, so it has to find the signed-in session through the
        // shared provider.
        AppGroupAccountSessionProvider::setShared(account.session.provider);
        account.signIn("stored-access", "stored-refresh");
    }
    void TearDown() override { account.routes.settle(); }

    TextCleaner cleaner() const { return TextCleaner({account.routes.primaryURL(QString())}); }

    void respond(ScriptedResponse response) { service().setRoute("POST", kPath, response); }
    StandInService& service() { return account.service(); }
    // Counts only posts to the text route. Token refreshes go to another path and are checked
    // separately.
    QList<StandInRequest> sent() const { return account.sent("POST", QString::fromLatin1(kPath)); }
    // A body that is not a JSON object comes back as an empty object, so comparisons fail instead
    // of crashing.
    static QJsonObject body(const StandInRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    // Each memory is reached by the prefix followed by its index: a count of 3 with "公司" covers
    // 公司0, 公司1 and 公司2. The timestamps lie one second apart, so no two memories of one call share
    // a time.
    static void insertMemories(int count, const QString& prefix)
    {
        ModelContext context(SharedDictionaryModel::container());
        for (int i = 0; i < count; ++i) {
            context.insert(std::make_shared<FavoriteShortcut>(
                QUuid::createUuid(), prefix, QString::number(i), QStringList {}, u"内容"_s,
                FavoriteShortcut::Kind::ManualText, QString(), true, 0,
                Timestamp::fromSecondsSince1970(1000 + i),
                Timestamp::fromSecondsSince1970(1000 + i)));
        }
        context.save();
    }

    AccountService account;
    LogCapture logs;
};

// The scripted answer differs from the input, so a request sent by mistake would show in the text.
// The blank case includes U+3000, the ideographic space, which must be trimmed like the others.
TEST_F(TextCleanerTest, ShortOralTranscriptAndBlankTextNeverReachTheService)
{
    respond({200, {}, answer(u"服务"_s)});
    EXPECT_EQ(cleaner().process(u" 你好 "_s, Mode::OralTranscript, std::nullopt, {}),
              (TextProcessingResult {u"你好"_s, std::nullopt}));
    EXPECT_EQ(cleaner().process(u" \n\u3000"_s, Mode::WrittenCleanup, std::nullopt, {}),
              TextProcessingResult {});
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_FALSE(logs.contains(u"[AIPayload]"_s));

    // The same two characters do reach the service in writing mode, so the shortcut belongs to
    // oral mode and not to short text as such.
    EXPECT_EQ(cleaner().process(u"你好"_s, Mode::WrittenCleanup, std::nullopt, {}).text, u"服务"_s);
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(TextCleanerTest, RequestBodyHeadersAndWeightsAfterThisCallsUse)
{
    respond({200, {}, answer(u"好的"_s)});
    const auto term = entry(u"人工智能"_s, 5, 2);
    // Local preparation joins "a p i" into "API" but leaves 人工只能 as spoken. That near match is
    // still enough to recall the term 人工智能 and send it along. The padded " English " is trimmed
    // and sent as 英语.
    cleaner().process(u"我们讨论 a p i 和人工只能"_s, Mode::Translation, u" English "_s, {term});
    ASSERT_EQ(sent().size(), 1);
    const StandInRequest request = sent()[0];
    EXPECT_EQ(request.path, u"/api/process-text"_s);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Velliper-Mode"), "translation");
    EXPECT_EQ(request.header("Authorization"), "Bearer stored-access");
    // The weight 8 is priority 5 plus usage 3. The usage was 2 before the call, so it must be
    // raised before the body is built; otherwise the weight would be 7.
    EXPECT_EQ(body(request),
              (QJsonObject {
                  {u"text"_s, u"我们讨论 API 和人工只能"_s},
                  {u"mode"_s, u"translation"_s},
                  {u"targetLanguage"_s, u"英语"_s},
                  {u"dictionaryEntries"_s,
                   QJsonArray {QJsonObject {{u"text"_s, u"人工智能"_s}, {u"weight"_s, 8}}}},
                  {u"memoryDecisionRequested"_s, false},
                  {u"modeOptions"_s,
                   QJsonObject {{u"translation"_s, QJsonObject {{u"style"_s, u"口语化"_s}}}}}}));
    EXPECT_EQ(term->usageCount, 3);
}

TEST_F(TextCleanerTest, OnlyTranslationCarriesATargetLanguage)
{
    respond({200, {}, answer(u"好的"_s)});
    // All three modes are handed a language, so its absence from the bodies is the cleaner's
    // doing. The sentence is long enough for oral mode to send it.
    for (const Mode mode : {Mode::OralTranscript, Mode::WrittenCleanup, Mode::AIWriting})
        cleaner().process(u"今天下午三点开会"_s, mode, u"日语"_s, {});
    ASSERT_EQ(sent().size(), 3);
    for (const auto& request : sent()) {
        const QJsonObject object = body(request);
        EXPECT_FALSE(object.contains(u"targetLanguage"_s));
        // Only the options of the mode in use are sent, not those of the others.
        EXPECT_EQ(object.value(u"modeOptions"_s).toObject().size(), 1);
    }
    // The first request is the oral one, as the loop above starts with that mode; its options
    // travel under "speak".
    EXPECT_EQ(body(sent()[0]).value(u"modeOptions"_s).toObject(),
              (QJsonObject {{u"speak"_s,
                             QJsonObject {{u"quickStyle"_s, u"自定义"_s},
                                          {u"fillerRetention"_s, u"全部保留"_s},
                                          {u"disfluencyCorrection"_s, u"纠正"_s}}}}));
}

// Without a session the text is still prepared: outer blanks go, "a p i" becomes "API" and the
// recalled term counts as used. Only the network step is left out, and the log gives the reason.
TEST_F(TextCleanerTest, SignedOutSkipsTheRequestButCountsRecallUsage)
{
    account.session.provider->signOut();
    const auto term = entry(u"人工智能"_s);
    const auto result
        = cleaner().process(u"  我们讨论人工只能 a p i  "_s, Mode::WrittenCleanup, {}, {term});
    EXPECT_EQ(result, (TextProcessingResult {u"我们讨论人工只能 API"_s, std::nullopt}));
    EXPECT_EQ(term->usageCount, 1);
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(logs.contains(u"request_skipped missing_session fallback=raw_text"_s));
}

TEST_F(TextCleanerTest, MemoryCandidatesAreLoggedByIdAndNeverSent)
{
    insertMemories(3, u"公司"_s);
    respond({200, {}, answer(u"好的"_s)});
    cleaner().process(u"公司0公司1公司2在哪里"_s, Mode::OralTranscript, {}, {});
    ASSERT_EQ(sent().size(), 1);
    const QJsonObject sentBody = body(sent()[0]);
    EXPECT_TRUE(sentBody.value(u"memoryDecisionRequested"_s).toBool());
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list shows that no candidate data slips in under another key.
    EXPECT_EQ(sentBody.keys(),
              (QStringList {u"dictionaryEntries"_s, u"memoryDecisionRequested"_s, u"mode"_s,
                            u"modeOptions"_s, u"text"_s}));
    // The raw length is 12: three names of three characters each, plus the three of 在哪里.
    EXPECT_TRUE(logs.contains(u"status=multipleMatches raw_len=12 candidate_count=3"_s));

    insertMemories(7, u"家"_s);
    cleaner().process(u"家0家1家2家3家4家5家6"_s, Mode::OralTranscript, {}, {});
    // Seven memories are named but six are reported, so the candidate list is capped at six.
    EXPECT_TRUE(logs.contains(u"candidate_count=6"_s));
    // Writing mode resolves nothing.
    cleaner().process(u"家0家1家2家3家4家5家6"_s, Mode::WrittenCleanup, {}, {});
    EXPECT_FALSE(body(sent().last()).value(u"memoryDecisionRequested"_s).toBool());
    // Covers the messages of all three calls: the spoken names must not turn up in the log.
    for (const QString& message : logs.messages())
        EXPECT_FALSE(message.contains(u"公司0"_s) || message.contains(u"家0"_s))
            << message.toStdString();
}

TEST_F(TextCleanerTest, RejectedTokenIsRefreshedOnceAndTheRequestSentAgain)
{
    // The reply depends on the token: "stored-access" gets 401 and "new-access" gets 200. The
    // expected order is therefore post, refresh, post.
    service().setHandler("POST", kPath, [](const StandInRequest& request) {
        if (request.header("Authorization") == "Bearer new-access")
            return ScriptedResponse {200, {}, answer(u"好的，收到"_s)};
        return ScriptedResponse {401, {}, R"({"detail":"token expired"})"};
    });
    service().setRoute("POST", "api/auth/refresh",
                       {200, {}, authPayload("new-access", "new-refresh")});
    const auto result = cleaner().process(u"好的收到了"_s, Mode::WrittenCleanup, {}, {});
    EXPECT_EQ(result.text, u"好的，收到"_s);
    ASSERT_EQ(sent().size(), 2);
    EXPECT_EQ(sent()[1].header("Authorization"), "Bearer new-access");
    // The retry must repeat the first body byte for byte; only the token changes.
    EXPECT_EQ(sent()[0].body, sent()[1].body);
    EXPECT_EQ(account.sent("POST", u"api/auth/refresh"_s).size(), 1);
}

TEST_F(TextCleanerTest, SecondRejectionFallsBackWithoutAnotherRefresh)
{
    // Rejects every token, the refreshed one too. The cleaner must stop after two posts and one
    // refresh rather than loop, and return the text it was given.
    respond({401, {}, {}});
    service().setRoute("POST", "api/auth/refresh",
                       {200, {}, authPayload("new-access", "new-refresh")});
    const auto result = cleaner().process(u"好的收到了"_s, Mode::WrittenCleanup, {}, {});
    EXPECT_EQ(result, (TextProcessingResult {u"好的收到了"_s, std::nullopt}));
    EXPECT_EQ(sent().size(), 2);
    EXPECT_EQ(account.sent("POST", u"api/auth/refresh"_s).size(), 1);
    EXPECT_TRUE(logs.contains(u"response_non_2xx status=401 fallback=raw_text"_s));
}

// Here the refresh itself is refused. There is no new token to try, so the text is posted only
// once.
TEST_F(TextCleanerTest, FailedRefreshFallsBack)
{
    respond({401, {}, {}});
    service().setRoute("POST", "api/auth/refresh", {401, {}, R"({"detail":"expired"})"});
    const auto result = cleaner().process(u"好的收到了"_s, Mode::WrittenCleanup, {}, {});
    EXPECT_EQ(result, (TextProcessingResult {u"好的收到了"_s, std::nullopt}));
    EXPECT_EQ(sent().size(), 1);
    EXPECT_TRUE(logs.contains(u"auth_refresh_failed error="_s));
}

// The base carries the case's name, which is why each initialiser below starts with a nested
// brace. The logged text is a fragment to look for, not a whole message.
struct FailureCase : NamedCase
{
    ScriptedResponse response;
    const char* logged;
};

class CleanUpFailures : public TextCleanerTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(CleanUpFailures, ReturnThePreparedTranscriptWithoutADecision)
{
    respond(GetParam().response);
    const auto result = cleaner().process(u" 我们明天 a p i 评审 "_s, Mode::OralTranscript, {},
                                          {entry(u"评审"_s)});
    // The fallback is the prepared text, not the raw input: trimmed and with "API" joined. An
    // empty decision tells the caller that the service gave none.
    EXPECT_EQ(result, (TextProcessingResult {u"我们明天 API 评审"_s, std::nullopt}));
    EXPECT_TRUE(logs.contains(QString::fromLatin1(GetParam().logged)))
        << logs.messages().join(u'\n').toStdString();
}

ScriptedResponse closed()
{
    ScriptedResponse response;
    response.failure = ScriptedResponse::Failure::CloseBeforeAnswer;
    return response;
}

// ServerError carries a well-formed answer, so the status alone must reject it. The last three
// arrive with 200 but cannot be used, and they are logged like a transport failure. A decision
// without shouldUse discards the whole answer, even though its text "a" is readable.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanUpFailures,
    ::testing::Values(
        FailureCase {{"ServerError"}, {500, {}, answer(u"x"_s)}, "response_non_2xx status=500"},
        FailureCase {{"Redirection"}, {304, {}, {}}, "response_non_2xx status=304"},
        FailureCase {{"TransportFailure"}, closed(), "request_failed error="},
        FailureCase {{"NotJson"}, {200, {}, "<html>"}, "request_failed error="},
        FailureCase {
            {"TextMissing"}, {200, {}, R"({"memoryDecision":null})"}, "request_failed error="},
        FailureCase {{"DecisionWithoutShouldUse"},
                     {200, {}, R"({"text":"a","memoryDecision":{}})"},
                     "request_failed error="}),
    CaseName());

// An answer of blanks counts as empty although the request succeeded, hence the response_ok entry.
// The fallback still passes through the oral rules: the final 。 becomes … because of the ending
// option set here.
TEST_F(TextCleanerTest, EmptyAnswerGivesTheRawTextThroughTheLocalRules)
{
    ModeOptionKeys::speakEnding.setValue(u"半省略号…"_s);
    respond({200, {}, answer(u"  "_s)});
    const auto result = cleaner().process(u"我们明天 a p i 评审。"_s, Mode::OralTranscript, {}, {});
    EXPECT_EQ(result.text, u"我们明天 API 评审…"_s);
    EXPECT_TRUE(logs.contains(u"response_ok status=200"_s));
}

TEST_F(TextCleanerTest, OutputChainRepairsTheAnswer)
{
    ModeOptionKeys::speakPunctuationPreference.setValue(u"咆哮派"_s);
    // The answer holds two faults: an echoed word list with its score line, and the term tacked on
    // after the sentence. Both must go, and the "!" left at the end becomes "！！！" under the chosen
    // punctuation style.
    respond({200,
             {},
             answer(u"用户常用词：\n- 人工智能 置信度分值 5\n\n明天讨论人工只能!，人工智能"_s)});
    const auto result = cleaner().process(u"明天讨论人工只能"_s, Mode::OralTranscript, {},
                                          {entry(u"人工智能"_s)});
    // Makes sure the term really was sent, since only then can the service echo it.
    ASSERT_EQ(body(sent().last()).value(u"dictionaryEntries"_s).toArray().size(), 1);
    // The recalled term was never said as written: an echo only. Then the oral rules.
    EXPECT_EQ(result.text, u"明天讨论人工只能！！！"_s);

    respond({200, {}, answer(u"我帮你订了一张机票"_s)});
    EXPECT_EQ(cleaner().process(u"你帮我订一张机票"_s, Mode::WrittenCleanup, {}, {}).text,
              u"你帮我订一张机票"_s);
}

TEST_F(TextCleanerTest, MemoryDecisionFromTheAnswer)
{
    const QString first = uuidString(QUuid::createUuid());
    const QString second = uuidString(QUuid::createUuid(), UuidCase::Lower);
    struct Case
    {
        QJsonValue decision;
        std::optional<VoiceMemoryDecision> expected;
    };
    // Invalid identifiers are dropped one by one while the valid ones keep their order, in either
    // letter case. If none is valid, the decision stays true with an empty list. Null and a
    // missing key both mean no decision.
    const Case cases[] = {
        {QJsonObject {{u"shouldUse"_s, true},
                      {u"selectedIDs"_s, QJsonArray {first, u"not-a-uuid"_s, second}}},
         VoiceMemoryDecision {true, {*parseUuid(first), *parseUuid(second)}}},
        {QJsonObject {{u"shouldUse"_s, true}, {u"selectedIDs"_s, QJsonArray {u"nope"_s}}},
         VoiceMemoryDecision {true, {}}},
        {QJsonObject {{u"shouldUse"_s, false}}, VoiceMemoryDecision {false, {}}},
        {QJsonValue::Null, std::nullopt},
        {QJsonValue::Undefined, std::nullopt},
    };
    for (const auto& c : cases) {
        respond({200, {}, answer(u"好的"_s, c.decision)});
        EXPECT_EQ(cleaner().process(u"好的好的好的"_s, Mode::OralTranscript, {}, {}).memoryDecision,
                  c.expected);
    }
}

} // namespace

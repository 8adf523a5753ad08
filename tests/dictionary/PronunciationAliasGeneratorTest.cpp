#include "DictionaryTestSupport.h"
#include "core/NetworkFallbackClient.h"
#include "dictionary/AccountDataSyncTrigger.h"
#include "dictionary/DictionaryPronunciationAliasGenerator.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Paths.h"
#include "platform/HttpTransport.h"
#include "platform/ModelContext.h"
#include "platform/NetworkPathMonitor.h"
#include "support/NetworkTestSupport.h"
#include "support/StandInService.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Generator = DictionaryPronunciationAliasGenerator;

// Scripting an answer and counting requests both look up this same string, so the two cannot drift
// apart.
const QString kRoute = u"api/dictionary/pronunciation-aliases"_s;

// Replaces the real sync with a count. The counter is atomic, so a call arriving from another
// thread is still counted without a data race.
class CountingSync final : public AccountDataSyncTrigger
{
public:
    void syncAll(const QString&) override { ++calls; }
    std::atomic<int> calls = 0;
};

class PronunciationAliasGeneratorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NetworkFallbackClient::Configuration routes;
        QUrl base = service.baseUrl();
        // Removes whatever path the service URL carries. The primary base is then the bare origin
        // and the global base is that origin plus "velliper".
        base.setPath(QString());
        routes.primaryBaseURL = base;
        routes.globalBaseURL = urlByAppendingPath(base, u"velliper"_s);
        routes.clock = &Clock::system();
        HttpSessionConfiguration session;
        session.timeoutIntervalForRequest = Seconds(12);
        routes.session = makeHttpSession(session);
        HttpSessionConfiguration probes;
        probes.timeoutIntervalForRequest = Seconds(4);
        probes.timeoutIntervalForResource = Seconds(4);
        routes.probeSession = makeHttpSession(probes);
        // The path monitor is scripted to report a satisfied network, which keeps the result
        // independent of the connection state of the machine running the tests.
        routes.pathMonitorFactory
            = ScriptedNetwork::make(ScriptedNetwork::path(NetworkPathStatus::Satisfied))->factory();
        network = std::make_shared<NetworkFallbackClient>(routes);
        network->setRoutePolicy(APIRoutePolicy::Primary);
        // These two calls have to come before a refresh, because the tests have no other way to
        // hand the generator this client and this counter.
        NetworkFallbackClient::setShared(network);
        AccountDataSyncTrigger::setShared(sync);
        context = std::make_unique<ModelContext>(SharedDictionaryModel::container());
    }

    void TearDown() override
    {
        // Background work is given up to 60 s to finish before the shared client is withdrawn. In
        // the other order, late work could look up the shared client and find null.
        network->waitForBackgroundWork(Seconds(60));
        NetworkFallbackClient::setShared(nullptr);
    }

    // Returns the very object the context holds, so a test can edit it in place or watch the
    // generator's changes through it. The save is what makes the entry visible to the separate
    // context in reread().
    std::shared_ptr<DictionaryEntry> saved(DictionaryEntry entry)
    {
        auto shared = std::make_shared<DictionaryEntry>(std::move(entry));
        context->insert(shared);
        context->save();
        return shared;
    }

    void answer(int status, const QByteArray& body)
    {
        service.setRoute(u"POST"_s, kRoute, ScriptedResponse {status, {}, body});
    }

    // Answers `body` once the returned promise is kept (at the latest after 30 s).
    std::promise<void> answerWhenReleased(const QByteArray& body)
    {
        // The handler keeps a copy of a shared_future because a plain future can only be moved,
        // which would make the lambda uncopyable. The wait ends when the promise is kept or after
        // 30 s, and the same 200 answer goes out in both cases.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        service.setHandler(u"POST"_s, kRoute, [released, body](const StandInRequest&) {
            released.wait_for(std::chrono::seconds(30));
            return ScriptedResponse {200, {}, body};
        });
        return release;
    }

    static QByteArray item(const QString& term, const QString& pinyin, const QString& fuzzy)
    {
        // Only the term is put in quotes; pinyin and fuzzy are pasted in as raw JSON. For example
        // 四, [["si"]] and [] give {"term":"四","pinyin":[["si"]],"fuzzy":[]}. Nothing is escaped,
        // so a term with a quote or backslash would break the JSON.
        return u"{\"term\":\"%1\",\"pinyin\":%2,\"fuzzy\":%3}"_s.arg(term, pinyin, fuzzy).toUtf8();
    }

    static QByteArray items(const QByteArray& joined) { return "{\"items\":[" + joined + "]}"; }

    void refresh(const std::shared_ptr<DictionaryEntry>& entry, const QString& term)
    {
        // Runs an event loop until the coroutine is done, so the outcome can be checked on the
        // next line.
        QCoro::waitFor(Generator::refresh(entry->id, term, context.get()));
    }

    std::shared_ptr<DictionaryEntry> reread(const QUuid& id)
    {
        // A fresh context on the same container reads what was saved, not what merely changed in
        // memory in the fixture's context. The result is null when no entry has the id.
        ModelContext reader(SharedDictionaryModel::container());
        const auto found = reader.fetch<DictionaryEntry>(
            FetchDescriptor<DictionaryEntry>().where(StoredProperty(u"id"_s) == id));
        return found.empty() ? nullptr : found.front();
    }

    static QString snapshotFile()
    {
        return *InputMethodDictionarySnapshotStore::snapshotPath(false);
    }

    StandInService service;
    std::shared_ptr<NetworkFallbackClient> network;
    std::shared_ptr<CountingSync> sync = std::make_shared<CountingSync>();
    std::unique_ptr<ModelContext> context;
};

TEST_F(PronunciationAliasGeneratorTest, StoresTheAnswerRewritesTheSnapshotAndAsksForOneSync)
{
    auto entry = saved(makeEntry(u"人工智能"_s));
    // Three readings arrive and two remain: "Ren" is lower-cased, the pinyin reading goes ahead of
    // the fuzzy ones, and the second fuzzy reading is dropped as a duplicate of it. The padded
    // term in the answer still matches the entry.
    answer(200,
           items(item(u" 人工智能 "_s, uR"([["Ren","gong","zhi","neng"]])"_s,
                      uR"([["ren","gong","zhi","nen"],["ren","gong","zhi","neng"]])"_s)));
    // Taken ahead of the refresh, so a modifiedAt at or after it shows that storing the answer
    // also moved the entry's time.
    const Timestamp before = Timestamp::now();
    // The spaces and newline around the term are trimmed before it is compared and sent, as the
    // request body below shows.
    refresh(entry, u"  人工智能\n"_s);

    const auto requests = service.requests(u"POST"_s, kRoute);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(),
              QJsonObject({{u"terms"_s, QJsonArray {u"人工智能"_s}}}));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(requests[0].header("X-Velliper-Platform"), QByteArray("macos"));
    EXPECT_FALSE(requests[0].header("X-Velliper-Install-ID").isEmpty());

    const auto stored = reread(entry->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pronunciationAliasesText,
              uR"([["ren","gong","zhi","neng"],["ren","gong","zhi","nen"]])"_s);
    EXPECT_EQ(stored->pronunciationAliasAttemptCount, 1);
    EXPECT_TRUE(stored->pronunciationAliasLastFailureKind.isEmpty());
    EXPECT_GE(stored->modifiedAt, before);

    QFile file(snapshotFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray snapshot = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(snapshot.size(), 1);
    EXPECT_EQ(snapshot[0].toObject()[u"pronunciationAliases"_s].toArray().size(), 2);
    EXPECT_EQ(sync->calls, 1);

    // Answered once: the next save of the same term asks nothing.
    refresh(entry, u"人工智能"_s);
    EXPECT_EQ(service.requests(u"POST"_s, kRoute).size(), 1);
}

// One scripted answer and the traces it should leave. The outcome is not returned by refresh(); it
// selects which group of expectations applies.
struct AnswerCase
{
    const char* name;
    int status;
    QByteArray body;
    Generator::Outcome outcome;
    QString aliasesText; // for Aliases
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a raw
// byte dump.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class AliasAnswers : public PronunciationAliasGeneratorTest,
                     public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(AliasAnswers, AreRecordedOnlyWhenTheServiceAnswered)
{
    const AnswerCase& c = GetParam();
    auto entry = saved(makeEntry(u"北京"_s));
    answer(c.status, c.body);
    refresh(entry, u"北京"_s);
    // Holds for the 401 and 500 cases too: an error status is not asked again within one refresh.
    ASSERT_EQ(service.requests(u"POST"_s, kRoute).size(), 1);

    const auto stored = reread(entry->id);
    ASSERT_TRUE(stored);
    switch (c.outcome) {
    case Generator::Outcome::Aliases:
        EXPECT_EQ(stored->pronunciationAliasesText, c.aliasesText);
        EXPECT_EQ(stored->pronunciationAliasAttemptCount, 1);
        EXPECT_TRUE(stored->pronunciationAliasLastFailureKind.isEmpty());
        EXPECT_EQ(sync->calls, 1);
        break;
    // The service did answer, just without a usable reading. That counts as an attempt, so later
    // saves will not ask again, and the change is still written to the snapshot and synced.
    case Generator::Outcome::InvalidOutput:
        EXPECT_TRUE(stored->pronunciationAliasesText.isEmpty());
        EXPECT_EQ(stored->pronunciationAliasAttemptCount, 1);
        EXPECT_EQ(stored->pronunciationAliasLastFailureKind, u"invalid_output"_s);
        EXPECT_EQ(sync->calls, 1);
        EXPECT_TRUE(QFileInfo::exists(snapshotFile()));
        break;
    // No usable response came back, so the entry must look untouched: no attempt, no failure kind,
    // the old modification time, no snapshot and no sync.
    case Generator::Outcome::Unavailable:
        EXPECT_EQ(stored->pronunciationAliasAttemptCount, 0) << "the next save asks again";
        EXPECT_TRUE(stored->pronunciationAliasLastFailureKind.isEmpty());
        EXPECT_EQ(stored->modifiedAt, entry->modifiedAt);
        EXPECT_EQ(sync->calls, 0);
        EXPECT_FALSE(QFileInfo::exists(snapshotFile()));
        break;
    }
}

// Eleven valid readings, three as pinyin and eight as fuzzy. With a limit of eight, a, ba and ca
// are kept first, then da, fa, ga, ha and ka; la, ma and na fall away.
QByteArray elevenReadings()
{
    const QStringList syllables {u"a"_s,  u"ba"_s, u"ca"_s, u"da"_s, u"fa"_s, u"ga"_s,
                                 u"ha"_s, u"ka"_s, u"la"_s, u"ma"_s, u"na"_s};
    QJsonArray pinyin;
    QJsonArray fuzzy;
    for (qsizetype i = 0; i < syllables.size(); ++i)
        (i < 3 ? pinyin : fuzzy).append(QJsonArray {syllables[i]});
    QJsonObject item {{u"term"_s, u"北京"_s}, {u"pinyin"_s, pinyin}, {u"fuzzy"_s, fuzzy}};
    return QJsonDocument(QJsonObject {{u"items"_s, QJsonArray {item}}}).toJson();
}

// The cases mark the border between two kinds of failure. A body of the right shape that yields
// nothing usable (another term, a syllable with a digit, an empty reading, no items) is
// InvalidOutput. A missing field, a null syllable, text that is not JSON or an error status is
// Unavailable. The ServerError body is itself valid, so there the status alone decides, and the
// unknown "extra" key does no harm.
INSTANTIATE_TEST_SUITE_P(
    Answers, AliasAnswers,
    ::testing::Values(
        AnswerCase {"FirstEightPinyinFirst", 200, elevenReadings(), Generator::Outcome::Aliases,
                    uR"([["a"],["ba"],["ca"],["da"],["fa"],["ga"],["ha"],["ka"]])"_s},
        AnswerCase {"OnlyAnotherTerm",
                    200,
                    R"({"items":[{"term":"南京","pinyin":[["nan","jing"]],"fuzzy":[]}]})",
                    Generator::Outcome::InvalidOutput,
                    {}},
        AnswerCase {"NoValidReading",
                    200,
                    R"({"items":[{"term":"北京","pinyin":[["bei1","jing"]],"fuzzy":[[]]}]})",
                    Generator::Outcome::InvalidOutput,
                    {}},
        AnswerCase {
            "NoItems", 200, R"({"items":[],"extra":1})", Generator::Outcome::InvalidOutput, {}},
        AnswerCase {"MissingFuzzy",
                    200,
                    R"({"items":[{"term":"北京","pinyin":[["bei","jing"]]}]})",
                    Generator::Outcome::Unavailable,
                    {}},
        AnswerCase {"NullReading",
                    200,
                    R"({"items":[{"term":"北京","pinyin":[["bei",null]],"fuzzy":[]}]})",
                    Generator::Outcome::Unavailable,
                    {}},
        AnswerCase {"NotJson", 200, "<html>", Generator::Outcome::Unavailable, {}},
        AnswerCase {
            "Unauthorised", 401, R"({"detail":"expired"})", Generator::Outcome::Unavailable, {}},
        AnswerCase {"ServerError",
                    500,
                    R"({"items":[{"term":"北京","pinyin":[["bei","jing"]],"fuzzy":[]}]})",
                    Generator::Outcome::Unavailable,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PronunciationAliasGeneratorTest, AsksNothingForEntriesThatNeedNoAliases)
{
    // Three separate reasons not to ask: aliases are already stored, an earlier attempt was
    // answered, or the entry is disabled.
    auto withAliases = makeEntry(u"一"_s);
    withAliases.pronunciationAliasesText = uR"([["yi"]])"_s;
    auto answered = makeEntry(u"二"_s);
    answered.pronunciationAliasAttemptCount = 1;
    auto disabled = makeEntry(u"三"_s);
    disabled.isDisabled = true;
    const auto a = saved(withAliases);
    const auto b = saved(answered);
    const auto c = saved(disabled);
    const auto d = saved(makeEntry(u"四"_s));
    // A good answer stands ready, so a request sent by mistake would succeed and show up in both
    // counts below.
    answer(200, items(item(u"四"_s, uR"([["si"]])"_s, u"[]"_s)));

    refresh(a, u"一"_s);
    refresh(b, u"二"_s);
    refresh(c, u"三"_s);
    refresh(d, u" \n "_s); // blank term
    refresh(d, u"五"_s); // not the entry's term
    // The term exists in the store but the id does not, so matching by term alone would wrongly
    // send a request.
    QCoro::waitFor(Generator::refresh(QUuid::createUuid(), u"四"_s, context.get()));
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_EQ(sync->calls, 0);
}

TEST_F(PronunciationAliasGeneratorTest, FindsEntriesAnywhereInALargeDictionary)
{
    std::shared_ptr<DictionaryEntry> target;
    for (int i = 0; i < 300; ++i) {
        auto entry = std::make_shared<DictionaryEntry>(makeEntry(u"词%1"_s.arg(i)));
        context->insert(entry);
        // The target is the 261st of 300 entries, out of reach for a lookup that reads just a
        // first batch of, say, 100 or 256 rows.
        if (i == 260)
            target = entry;
    }
    context->save();
    answer(200, items(item(u"词260"_s, uR"([["ci"]])"_s, u"[]"_s)));
    refresh(target, u"词260"_s);
    EXPECT_EQ(reread(target->id)->pronunciationAliasesText, uR"([["ci"]])"_s);
}

TEST_F(PronunciationAliasGeneratorTest, DropsAnAnswerForATermEditedMeanwhile)
{
    auto entry = saved(makeEntry(u"旧词"_s));
    auto release = answerWhenReleased(items(item(u"旧词"_s, uR"([["jiu","ci"]])"_s, u"[]"_s)));
    auto task = Generator::refresh(entry->id, u"旧词"_s, context.get());
    // Waiting for the request proves that the old term has already been sent. Editing earlier
    // would instead test the check made before asking.
    ASSERT_TRUE(service.waitForRequestCount(1, 30000));
    entry->applyUserTerm(u"新词"_s);
    release.set_value();
    QCoro::waitFor(task);
    // Read from the live object, because the edited term was never saved by this test.
    EXPECT_TRUE(entry->pronunciationAliasesText.isEmpty());
    EXPECT_EQ(entry->pronunciationAliasAttemptCount, 0);
    EXPECT_EQ(sync->calls, 0);
}

TEST_F(PronunciationAliasGeneratorTest, SurvivesItsContextGoingAway)
{
    auto entry = saved(makeEntry(u"临时"_s));
    auto release = answerWhenReleased(items(item(u"临时"_s, uR"([["lin","shi"]])"_s, u"[]"_s)));
    auto task = Generator::refresh(entry->id, u"临时"_s, context.get());
    ASSERT_TRUE(service.waitForRequestCount(1, 30000));
    // The context is destroyed while the refresh is suspended on its answer. The resumed coroutine
    // must notice this and store nothing, which reread() confirms through a new context.
    context.reset();
    release.set_value();
    QCoro::waitFor(task);
    EXPECT_EQ(reread(entry->id)->pronunciationAliasAttemptCount, 0);
    EXPECT_EQ(sync->calls, 0);
}

TEST_F(PronunciationAliasGeneratorTest, ATransportFailureLeavesNoTrace)
{
    auto entry = saved(makeEntry(u"断网"_s));
    ScriptedResponse dropped;
    dropped.failure = ScriptedResponse::Failure::CloseBeforeAnswer;
    service.setRoute(u"POST"_s, kRoute, dropped);
    refresh(entry, u"断网"_s);
    // A lower bound, unlike the exact count for error statuses: a dropped connection may be tried
    // more than once.
    EXPECT_GE(service.requests(u"POST"_s, kRoute).size(), 1);
    EXPECT_EQ(reread(entry->id)->pronunciationAliasAttemptCount, 0);
    EXPECT_EQ(sync->calls, 0);
}

} // namespace
} // namespace velliper::test

/*
 * Checks what AccountAPIClient does when the service turns a stored access token away: it
 * refreshes the pair once, sends the call again with the new token, and reports an error if that
 * does not work out. AccountService stands in for the service; a case scripts answers by method
 * and path, makes client calls, then looks at the requests that arrived and at the session
 * provider. The first cases cover the sharing of one refresh and the form of the requests. The
 * FailedRefresh table then ties each refresh answer to the error the caller gets, and RefreshRace
 * holds a refresh open while the session changes beneath it.
 */
#include "account/AccountAPIClient.h"
#include "account/AccountAPIClientTestSupport.h"
#include "account/AccountAPIError.h"
#include "account/AuthSessionExpiredError.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"
#include "platform/UserDefaults.h"

#include <atomic>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

// Both sides are optionals, so an absent token does not match an expected text, not even an empty
// one.
MATCHER_P2(HasTokens, access, refresh, "")
{
    return arg.accessToken == std::optional<QString>(access)
        && arg.refreshToken == std::optional<QString>(refresh);
}

// Both tokens have to be absent; half a pair fails the match.
MATCHER(HasNoTokens, "")
{
    return !arg.accessToken && !arg.refreshToken;
}

// The profile endpoint that accepts only `accepted` and turns every other token away with 401.
void profileAccepting(AccountService& account, const QByteArray& accepted,
                      std::atomic<int>* rejections = nullptr)
{
    // The handler outlives this call, so it copies what it needs. The counter is copied only as a
    // pointer and must therefore outlive the requests.
    account.service().setHandler("GET", "api/account/me", [=](const StandInRequest& request) {
        if (request.header("Authorization") == "Bearer " + accepted)
            return ScriptedResponse {200, {}, kProfileJson};
        // The count rises before the 401 is returned, so a count of three means three requests
        // were refused, though their callers may not have read the answer yet.
        if (rejections)
            ++*rejections;
        return ScriptedResponse {401, {}, R"({"detail":"token expired"})"};
    });
}

// Rethrows the stored exception to find out its type. An E, or a type derived from it, comes back
// as a copy; a null pointer or another type gives nullopt. When E is a base class the copy holds
// only the base part.
template<typename E>
std::optional<E> errorOf(const std::exception_ptr& thrown)
{
    try {
        if (thrown)
            std::rethrow_exception(thrown);
    } catch (const E& error) {
        return error;
    } catch (...) { }
    return std::nullopt;
}

// ---- one refresh for many callers -----------------------------------------------------------

TEST(TokenRefresh, ThreeCallsTurnedAwayAtOnceShareOneRefresh)
{
    AccountService account;
    account.signIn("old-access", "old-refresh", QStringLiteral("s-1"));
    std::atomic<int> rejections {0};
    profileAccepting(account, "new-access", &rejections);
    // Without the wait the refresh could finish before the third call had started. That call would
    // then go out with the new token, never be refused, and prove nothing about sharing.
    account.service().setHandler("POST", "api/auth/refresh", [&](const StandInRequest&) {
        // Answer only once all three calls have been turned away.
        pollUntil([&] { return rejections.load() >= 3; });
        return ScriptedResponse {200, {}, authPayload("new-access", "new-refresh")};
    });

    std::vector<std::future<AccountProfile>> calls;
    // std::launch::async gives each call a thread of its own; deferred calls would run one after
    // another inside get().
    for (int i = 0; i < 3; ++i)
        calls.push_back(
            std::async(std::launch::async, [&] { return account.client().fetchProfile(); }));
    for (auto& call : calls)
        EXPECT_EQ(call.get().userID, QStringLiteral("u-1"));

    // Three refusals lead to one refresh request, after which each of the three calls is sent
    // again.
    EXPECT_EQ(account.sent("POST", "api/auth/refresh").size(), 1);
    int resent = 0;
    // The comparison adds 1 for a request with the new token and 0 for one with the old.
    for (const auto& request : account.sent("GET", "api/account/me"))
        resent += request.header("Authorization") == "Bearer new-access";
    EXPECT_EQ(resent, 3);
    EXPECT_THAT(account.session.provider->credentials(), HasTokens("new-access", "new-refresh"));

    // Neither the settings (with the queued diagnostic events of every request) nor any other
    // file of the case holds a token.
    account.routes.settle();
    // Both stores are flushed first, because the search below looks at files and would miss values
    // still held in memory.
    UserDefaults::appGroupOrStandard().synchronize();
    UserDefaults::standard().synchronize();
    // With an empty queue the search would pass without having looked at a single diagnostic
    // event.
    ASSERT_FALSE(UsageTelemetry::shared().diagnosticQueue().isEmpty());
    for (const char* token : {"old-access", "old-refresh", "new-access", "new-refresh"})
        EXPECT_EQ(filesContaining(QString::fromLatin1(token)), QStringList()) << token;
}

TEST(TokenRefresh, TheRefreshRequestCarriesTheStoredRefreshTokenAndNoBearer)
{
    for (const bool withSession : {true, false}) {
        SCOPED_TRACE(withSession ? "with a session id" : "without a session id");
        AccountService account;
        account.session.provider->signOut(); // no session id left by the case before
        // The refresh token is given with a space on either side and has to arrive in the request
        // without them.
        account.signIn("old-access", " old-refresh ",
                       withSession ? std::optional(QStringLiteral("s-9")) : std::nullopt);
        profileAccepting(account, "new-access");
        account.service().setRoute("POST", "api/auth/refresh",
                                   {200, {}, authPayload("new-access", "new-refresh")});
        account.client().fetchProfile();

        const auto refreshes = account.sent("POST", "api/auth/refresh");
        ASSERT_EQ(refreshes.size(), 1);
        const StandInRequest& refresh = refreshes[0];
        // The whole body is compared, so without a session id the key must be left out, not sent
        // as null or as an empty string.
        QJsonObject expected {{"refresh_token", "old-refresh"},
                              {"device_id", AccountAPIClient::deviceID()}};
        if (withSession)
            expected.insert("session_id", "s-9");
        EXPECT_EQ(bodyObject(refresh), expected);
        // The token in the body is what the refresh relies on; the access token that was just
        // refused is not sent along.
        EXPECT_FALSE(hasHeader(refresh, "Authorization"));
        EXPECT_EQ(refresh.header("X-Velliper-Install-ID"), AccountAPIClient::deviceID().toUtf8());
        EXPECT_EQ(refresh.header("Content-Type"), "application/json");
        // The answer's session id replaces the stored one.
        EXPECT_EQ(account.session.provider->currentSessionID(), QStringLiteral("s-issued"));
    }
}

TEST(TokenRefresh, ASecondRejectionIsReportedWithoutAnotherRefresh)
{
    AccountService account;
    account.signIn();
    // This route answers 401 whatever token arrives, so the retry with new-access is refused as
    // well.
    account.service().setRoute("POST", "api/account/password", {401, {}, ""});
    account.service().setRoute("POST", "api/auth/refresh",
                               {200, {}, authPayload("new-access", "new-refresh")});
    try {
        account.client().setPassword("pw");
        FAIL() << "no error";
    } catch (const AccountAPIError& error) {
        // The refresh itself worked, so the second 401 is a plain server error and not an expired
        // session. The body is empty, which is why the message is made from the status.
        EXPECT_EQ(error.which(), AccountAPIError::Case::Server);
        EXPECT_EQ(error.message(), QStringLiteral("HTTP 401"));
    }
    // One refresh and two sends are the limit. Refreshing on every 401 would keep the client going
    // round for as long as the service refuses.
    EXPECT_EQ(account.sent("POST", "api/auth/refresh").size(), 1);
    const auto sent = account.sent("POST", "api/account/password");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer new-access");
    // The retry repeats the body byte for byte, so the client has to keep it beyond the first
    // send.
    EXPECT_EQ(sent[0].body, sent[1].body);
}

TEST(TokenRefresh, APushAcceptedAfterTheRefreshReturnsTheSecondAnswer)
{
    AccountService account;
    account.signIn();
    // The first push takes the 401 and the second takes the list with one shortcut.
    account.service().setRouteSequence(
        "POST", "api/account/favorite-shortcuts/sync",
        {{401, {}, ""},
         {200,
          {},
          R"({"shortcuts":[{"id":"M","modifier":"","subject":"s","aliases":[],)"
          R"("content":"c","kind":"manualText","contactIdentifier":"","enabled":true,)"
          R"("usageCount":0,"createdAt":1,"modifiedAt":2}]})"}});
    account.service().setRoute("POST", "api/auth/refresh",
                               {200, {}, authPayload("new-access", "new-refresh")});
    AccountFavoriteShortcutDTO memory;
    memory.id = QStringLiteral("M");
    const auto answer = account.client().syncFavoriteShortcuts({memory});
    ASSERT_EQ(answer.size(), 1);
    // The case sets only the id on its own shortcut, so the subject "s" has come from the
    // service's second answer.
    EXPECT_EQ(answer[0].subject, QStringLiteral("s"));
    const auto sent = account.sent("POST", "api/account/favorite-shortcuts/sync");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].body, sent[1].body);
}

// A refresh makes sense only for a token that was sent and refused. Two requests without one are
// tried, a call made while signed out and a password login made while signed in, and the 401 of
// each goes straight to the caller.
TEST(TokenRefresh, RequestsWithoutABearerAreNeverRefreshed)
{
    AccountService account; // signed out: no stored token
    account.service().setRoute("GET", "api/account/dictionary/changes", {401, {}, ""});
    account.service().setRoute("POST", "api/auth/password-login",
                               {401, {}, R"({"detail":"  密码错误 "})"});
    try {
        account.client().fetchDictionaryChanges(1);
        FAIL() << "no error";
    } catch (const AccountAPIError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("HTTP 401"));
    }
    const auto sent = account.sent("GET", "api/account/dictionary/changes");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_FALSE(hasHeader(sent[0], "Authorization"));

    account.signIn(); // a sign-in call carries no bearer even while signed in
    try {
        account.client().passwordLogin("a@b.c", "wrong");
        FAIL() << "no error";
    } catch (const AccountAPIError& error) {
        // The service's detail is preferred to the status text and is trimmed, here of two spaces
        // in front and one behind.
        EXPECT_EQ(error.message(), QStringLiteral("密码错误"));
    }
    // The sign-in above stored a refresh token, so the empty list shows that the client chose not
    // to refresh, not that it had nothing to refresh with.
    EXPECT_TRUE(account.sent("POST", "api/auth/refresh").isEmpty());
}

// ---- a refresh that fails -------------------------------------------------------------------

enum class Expect { SessionExpired, ServiceError, TransportCase };

// One table row: the refresh answer to script and the error it has to become. SessionExpired
// compares detailOrMessage unless it is null and ignores the code. ServiceError checks the code if
// it is not zero and the message otherwise. TransportCase reads neither.
struct RefreshFailure
{
    const char* name;
    ScriptedResponse answer;
    Expect expect;
    const char* detailOrMessage; // the expired session's detail (nullptr: any) or the message
    int code; // for a domain "AccountAPI" error
};

// GoogleTest prints parameters through this function, so a failing row shows its name and not a
// dump of its bytes.
void PrintTo(const RefreshFailure& c, std::ostream* os)
{
    *os << c.name;
}

class FailedRefresh : public ::testing::TestWithParam<RefreshFailure>
{
};

TEST_P(FailedRefresh, ReachesTheCallerAsWhatItIsAndKeepsTheSession)
{
    const RefreshFailure& c = GetParam();
    AccountService account;
    account.signIn("old-access", "old-refresh", QStringLiteral("s-1"));
    // No token in this case equals "never", so the profile call is refused and the refresh has to
    // run.
    profileAccepting(account, "never");
    account.service().setRoute("POST", "api/auth/refresh", c.answer);

    // The exception is kept as a pointer so that each branch below can ask for the type it
    // expects.
    const std::exception_ptr thrown = thrownBy([&] { account.client().fetchProfile(); });
    ASSERT_TRUE(thrown);
    switch (c.expect) {
    case Expect::SessionExpired: {
        const auto error = errorOf<AuthSessionExpiredError>(thrown);
        ASSERT_TRUE(error) << describeDiagnosticError(thrown).toStdString();
        EXPECT_EQ(error->message(), QStringLiteral("登录异常请重试"));
        // The rows with a null detail are answers of status 200 with unusable tokens; their detail
        // text is left open.
        if (c.detailOrMessage) {
            EXPECT_EQ(error->serverDetail(), QString::fromUtf8(c.detailOrMessage));
        }
        break;
    }
    case Expect::ServiceError: {
        // Two kinds of service error share this branch: an Error with a domain and a code, or an
        // AccountAPIError with the service's own message.
        if (c.code) {
            const auto error = errorOf<Error>(thrown);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), QStringLiteral("AccountAPI"));
            EXPECT_EQ(error->code(), c.code);
        } else {
            const auto error = errorOf<AccountAPIError>(thrown);
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, AccountAPIError::server(QString::fromUtf8(c.detailOrMessage)));
        }
        break;
    }
    case Expect::TransportCase: {
        const auto error = errorOf<AccountAPIError>(thrown);
        ASSERT_TRUE(error) << describeDiagnosticError(thrown).toStdString();
        // The connection broke before an answer, so there is no status to report and any case
        // other than Server will do.
        EXPECT_NE(error->which(), AccountAPIError::Case::Server);
        break;
    }
    }

    // Nothing signs the user out, and the call is not sent again.
    EXPECT_EQ(account.session.provider->currentUserID(), QStringLiteral("u-1"));
    EXPECT_EQ(account.session.provider->currentSessionID(), QStringLiteral("s-1"));
    EXPECT_THAT(account.session.provider->credentials(), HasTokens("old-access", "old-refresh"));
    EXPECT_EQ(account.sent("GET", "api/account/me").size(), 1);
}

// Answers 400, 401 and 403 mean the refresh token was refused, so the session has expired. Answers
// 429, 500 and 503 say nothing about the token and stay service errors, with the detail as message
// if there is one and code 26 if not. A 200 that lacks two usable tokens also counts as expired. A
// refusal whose body is empty or a page of HTML falls back to the status, as in "HTTP 400".
INSTANTIATE_TEST_SUITE_P(
    Table, FailedRefresh,
    ::testing::Values(
        RefreshFailure {
            "rejected 401 without detail", {401, {}, ""}, Expect::SessionExpired, "HTTP 401", 0},
        RefreshFailure {"rejected 403 with detail",
                        {403, {}, R"({"detail":" 令牌已吊销 "})"},
                        Expect::SessionExpired,
                        "令牌已吊销",
                        0},
        RefreshFailure {"rejected 400 with a page",
                        {400, {}, "<html>bad</html>"},
                        Expect::SessionExpired,
                        "HTTP 400",
                        0},
        RefreshFailure {"server failure", {500, {}, ""}, Expect::ServiceError, "", 26},
        RefreshFailure {"rate limited", {429, {}, "slow down"}, Expect::ServiceError, "", 26},
        RefreshFailure {"service message",
                        {503, {}, R"({"detail":"维护中"})"},
                        Expect::ServiceError,
                        "维护中",
                        0},
        RefreshFailure {"connection dropped",
                        {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer},
                        Expect::TransportCase,
                        "",
                        0},
        RefreshFailure {"answer without refresh token",
                        {200, {}, R"({"user_id":"u-1","access_token":"new-access"})"},
                        Expect::SessionExpired,
                        nullptr,
                        0},
        RefreshFailure {"answer with a blank access token",
                        {200, {}, authPayload(" ", "new-refresh")},
                        Expect::SessionExpired,
                        nullptr,
                        0}));

TEST(TokenRefresh, WithoutARefreshTokenTheSessionHasExpiredAndNothingIsSent)
{
    AccountService account;
    // Signed in, but the tokens could not be kept (keychain and memory both empty at launch).
    account.session.provider->signIn(sessionValues("u-1", "a", "r"));
    const auto relaunched = account.session.relaunched();
    // The provider reads the keychain on first use and not when it is built, so the flag still
    // takes effect here. The relaunched provider knows the user id from the settings but finds no
    // tokens.
    account.session.backend->failReads = true;
    // A client of its own is needed to use the relaunched provider, since the first provider still
    // holds the pair in memory. It keeps the same network client, so a refresh would show up in
    // account.sent().
    AccountAPIClient::Configuration configuration;
    configuration.sessionProvider = relaunched;
    configuration.networkClient = account.routes.client;
    AccountAPIClient client(configuration);

    try {
        client.refreshSessionForAuthenticatedRetry();
        FAIL() << "refreshed";
    } catch (const AuthSessionExpiredError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("登录异常请重试"));
    }
    EXPECT_TRUE(account.sent("POST", "api/auth/refresh").isEmpty());
}

TEST(TokenRefresh, OtherPathsGetTheRefreshedTokenAndUnmappedErrors)
{
    AccountService account;
    account.signIn("old-access", "old-refresh");
    account.service().setRoute("POST", "api/auth/refresh",
                               {200, {}, authPayload(" new-access", "new-refresh")});
    // The returned token is the text the service sent, leading space included, while the stored
    // one is trimmed. The later call that reads the stored pair therefore returns "new-access"
    // without the space.
    EXPECT_EQ(account.client().refreshSessionForAuthenticatedRetry(),
              QStringLiteral(" new-access"));
    EXPECT_THAT(account.session.provider->credentials(), HasTokens("new-access", "new-refresh"));

    // A caller whose rejected token was replaced meanwhile gets the new one without a refresh.
    EXPECT_EQ(account.client().refreshSessionForAuthenticatedRetry(QStringLiteral("old-access")),
              QStringLiteral("new-access"));
    // Still one request: "old-access" differs from the stored "new-access", so the second call had
    // nothing to refresh.
    EXPECT_EQ(account.sent("POST", "api/auth/refresh").size(), 1);

    // A failure on the way stays the transfer's own error.
    account.service().setRoute("POST", "api/auth/refresh",
                               {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    try {
        account.client().refreshSessionForAuthenticatedRetry();
        FAIL() << "refreshed";
    } catch (const AccountAPIError&) {
        // Calls such as fetchProfile turn a dropped connection into an AccountAPIError. This entry
        // point must not, so that type is caught only to name the wrong outcome.
        FAIL() << "mapped";
    } catch (const URLError& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("NSURLErrorDomain"));
    }
}

// ---- sign-in and sign-out racing a refresh --------------------------------------------------

// A call whose refresh is held at the service until the test lets it answer.
class RefreshRace : public ::testing::Test
{
protected:
    // When SetUp returns, a profile call has been refused with old-access and its refresh request
    // is waiting in the handler. Each test can then change the session at a known point and let
    // the answer through.
    void SetUp() override
    {
        account.signIn("old-access", "old-refresh", QStringLiteral("s-1"));
        profileAccepting(account, "refreshed-access");
        account.service().setHandler("POST", "api/auth/refresh", [this](const StandInRequest&) {
            answerRefresh.wait();
            return ScriptedResponse {200, {}, authPayload("refreshed-access", "refreshed-refresh")};
        });
        call = std::async(std::launch::async,
                          [this] { return thrownBy([this] { account.client().fetchProfile(); }); });
        ASSERT_TRUE(answerRefresh.waitForWaiters(1));
    }
    // Opens the gate even if a test stopped early; otherwise the handler would go on waiting and
    // the background call could not end.
    void TearDown() override { answerRefresh.open(); }

    AccountService account;
    Gate answerRefresh;
    // Declared last and so destroyed first. A future from std::async waits for its thread in its
    // destructor, and that thread still uses the account and the gate.
    std::future<std::exception_ptr> call;
};

TEST_F(RefreshRace, ASignOutWinsOverARefreshThatFinishesAfterIt)
{
    account.session.provider->signOut();
    answerRefresh.open();

    // get() waits for the background call, so the checks below see the state after the late
    // refresh answer was handled.
    EXPECT_TRUE(errorOf<AuthSessionExpiredError>(call.get()));
    EXPECT_FALSE(account.session.provider->currentUserID());
    EXPECT_FALSE(account.session.provider->currentSessionID());
    EXPECT_THAT(account.session.provider->credentials(), HasNoTokens());
    EXPECT_EQ(account.session.backend->itemCount(), 0);
    // A relaunched provider reads the keychain anew, so a pair written there by the late refresh
    // would show up here.
    EXPECT_THAT(account.session.relaunched()->credentials(), HasNoTokens());
    EXPECT_EQ(account.sent("GET", "api/account/me").size(), 1) << "nothing was sent again";
}

TEST_F(RefreshRace, ANewSignInKeepsItsTokensAndTheOldRequestIsNotSentUnderThem)
{
    account.session.provider->signIn(
        sessionValues("u-2", "second-access", "second-refresh", QStringLiteral("s-2")));
    answerRefresh.open();

    // The held call was made for u-1. Sending it again with second-access would run it in the
    // account of u-2, so it ends as an expired session although someone is signed in.
    EXPECT_TRUE(errorOf<AuthSessionExpiredError>(call.get()));
    EXPECT_EQ(account.session.provider->currentUserID(), QStringLiteral("u-2"));
    EXPECT_EQ(account.session.provider->currentSessionID(), QStringLiteral("s-2"));
    EXPECT_THAT(account.session.provider->credentials(),
                HasTokens("second-access", "second-refresh"));
    EXPECT_THAT(account.session.relaunched()->credentials(),
                HasTokens("second-access", "second-refresh"));
    // The one request is the first, refused one.
    EXPECT_EQ(account.sent("GET", "api/account/me").size(), 1);
}

} // namespace

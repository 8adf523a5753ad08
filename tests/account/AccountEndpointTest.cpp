/*
 * Runs the account client against a scripted service and checks what an answer or a failure turns
 * into, and what a sign-in leaves in the session store. Most tests set a route, call the client,
 * then read the recorded requests or the in-memory session. A refused call surfaces in one of two
 * forms: an AccountAPIError with a text to show, or a plain Error in the domain "AccountAPI" whose
 * code names the operation. An answer of the wrong shape is a JsonDecodingError instead.
 */
#include "account/AccountAPIClient.h"
#include "account/AccountAPIClientTestSupport.h"
#include "account/AccountAPIError.h"
#include "account/AccountSessionError.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

// ---- errors and their texts -----------------------------------------------------------------

struct TransportCase
{
    const char* name;
    // A factory instead of a ready exception, so the table can nest one error inside another
    // inline and builds it when its row is reached.
    std::function<std::exception_ptr()> error;
    const char* text;
};

// The second argument becomes the error underneath, which the mapping also looks at.
std::exception_ptr urlError(qint64 code, std::exception_ptr underlying = nullptr)
{
    return std::make_exception_ptr(URLError(code, {}, underlying));
}

std::exception_ptr plainError(const char* domain, qint64 code)
{
    return std::make_exception_ptr(Error(QString::fromLatin1(domain), code));
}

TEST(AccountErrorTexts, FailuresOnTheWayToTheServiceBecomeOneOfThreeTexts)
{
    const char* network = "网络异常，请稍后重试";
    const char* secure = "安全连接失败，已保留状态，可稍后重试";
    const char* proxy = "系统代理异常，请关闭或重启代理软件后重试";
    // The cause underneath counts as well as the outer code. A time-out (-1001) alone gives the
    // secure text, but with proxy error 310 below it the proxy text wins. An outer -1 takes the
    // secure text from the -1001 it wraps. Anything unrecognised, including exceptions from
    // outside the network layer, ends at the general network text.
    const TransportCase cases[] = {
        {"timed out", [] { return urlError(-1001); }, secure},
        {"secure connection failed", [] { return urlError(-1200); }, secure},
        {"connection lost", [] { return urlError(-1005); }, secure},
        {"cannot connect", [] { return urlError(-1004); }, secure},
        {"host not found", [] { return urlError(-1003); }, network},
        {"offline", [] { return urlError(-1009); }, network},
        {"cancelled", [] { return urlError(-999); }, network},
        {"certificate untrusted", [] { return urlError(-1202); }, network},
        {"time-out underneath", [] { return urlError(-1, urlError(-1001)); }, secure},
        {"https proxy underneath a time-out",
         [] { return urlError(-1001, plainError("kCFErrorDomainCFNetwork", 310)); }, proxy},
        {"http proxy", [] { return plainError("kCFErrorDomainCFNetwork", 306); }, proxy},
        {"proxy answer to CONNECT", [] { return plainError("kCFErrorDomainCFNetwork", 311); },
         proxy},
        {"other network framework error", [] { return plainError("kCFErrorDomainCFNetwork", 1); },
         network},
        {"curl proxy failure underneath", [] { return urlError(-1, plainError("libcurl", 97)); },
         proxy},
        {"our own error", [] { return std::make_exception_ptr(AccountAPIError::server("x")); },
         network},
        {"a decoding error",
         [] {
             return std::make_exception_ptr(
                 JsonDecodingError(JsonDecodingError::ValueNotFound, "k"));
         },
         network},
        {"not an error of ours", [] { return std::make_exception_ptr(std::runtime_error("x")); },
         network},
    };
    for (const TransportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountAPIError mapped = accountTransportError(c.error());
        EXPECT_EQ(mapped.message(), QString::fromUtf8(c.text));
        // Nothing was answered, so there must be no HTTP status. This also holds for the row that
        // passes in a server error: its text "x" is replaced, and the result is not of the Server
        // case.
        EXPECT_FALSE(accountAPIStatusCode(mapped));
        EXPECT_NE(mapped.which(), AccountAPIError::Case::Server);
        EXPECT_EQ(mapped.domain(), QStringLiteral("AccountAPIError"));
    }
}

struct AnswerCase
{
    const char* name;
    ScriptedResponse answer;
    // Code 16 is the one of the account lookup, the call used for the whole table.
    const char* message; // nullptr: the domain "AccountAPI" error with code 16
};

TEST(AccountErrorTexts, ANonSuccessAnswerGivesTheServiceDetailOrTheOperationsCode)
{
    // The order of preference shown by the rows: a detail that is text and not blank, trimmed;
    // then, for a 401, the text "HTTP 401"; then the bare operation code. A page, a null or an
    // object as detail counts as no detail, and a 304 is a failure like the others.
    const AnswerCase cases[] = {
        {"detail trimmed", {429, {}, R"({"detail":"  请求过于频繁 \n"})"}, "请求过于频繁"},
        {"401 with detail", {401, {}, R"({"detail":"账号不存在"})"}, "账号不存在"},
        {"401 without body", {401, {}, ""}, "HTTP 401"},
        {"401 with blank detail", {401, {}, R"({"detail":"   "})"}, "HTTP 401"},
        {"401 with a page", {401, {}, "<html>no</html>"}, "HTTP 401"},
        {"500 with a page", {500, {}, "<html>oops</html>"}, nullptr},
        {"500 whose detail is no text", {500, {}, R"({"detail":{"code":1}})"}, nullptr},
        {"404 with null detail", {404, {}, R"({"detail":null})"}, nullptr},
        {"redirect status", {304, {}, ""}, nullptr},
    };
    // One service for all rows: setRoute() replaces the previous answer for the same path.
    AccountService account;
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        account.service().setRoute("POST", "api/auth/account-lookup", c.answer);
        try {
            account.client().lookupAccount("x");
            ADD_FAILURE() << "no error";
        } catch (const AccountAPIError& error) {
            EXPECT_EQ(accountAPIStatusCode(error), c.answer.status);
            // Stops a row that expected no text before its null pointer is turned into a string,
            // and prints the text that came instead.
            ASSERT_TRUE(c.message) << qPrintable(error.message());
            EXPECT_EQ(error.which(), AccountAPIError::Case::Server);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        } catch (const Error& error) {
            EXPECT_EQ(accountAPIStatusCode(error), c.answer.status);
            EXPECT_FALSE(c.message);
            EXPECT_EQ(error.domain(), QStringLiteral("AccountAPI"));
            EXPECT_EQ(error.code(), 16);
        }
    }
    // The table contains several 401 answers, and none of them may start a token refresh, because
    // the lookup is made without a session.
    EXPECT_TRUE(account.sent("POST", "api/auth/refresh").isEmpty());
}

TEST(AccountErrorTexts, RealTransportFailuresReachTheScreensAsTheirTexts)
{
    AccountService account;
    // The service accepts the request and drops the connection without answering. The client
    // reports that as a failed secure connection, not as a general network error.
    account.service().setRoute("POST", "api/auth/send-sms-code",
                               {200, {}, "x", 0, ScriptedResponse::Failure::CloseBeforeAnswer});
    try {
        account.client().sendSmsCode("1");
        FAIL() << "sent";
    } catch (const AccountAPIError& error) {
        EXPECT_EQ(error.which(), AccountAPIError::Case::SecureConnection);
    }

    // The broken route is still in place, yet the result changes: with no usable network path the
    // error is the general one.
    account.routes.network->setPath(ScriptedNetwork::path(NetworkPathStatus::Unsatisfied));
    try {
        account.client().sendSmsCode("1");
        FAIL() << "sent";
    } catch (const AccountAPIError& error) {
        EXPECT_EQ(error.which(), AccountAPIError::Case::Transport);
        EXPECT_EQ(error.message(), QStringLiteral("网络异常，请稍后重试"));
    }
}

// ---- sign-in --------------------------------------------------------------------------------

TEST(SignIn, TheDeviceIdIsTheGivenOneTrimmedOrTheInstallId)
{
    // A blank id counts as none given, so spaces alone lead to the install id just like
    // std::nullopt.
    const struct
    {
        std::optional<QString> given;
        std::optional<QString> sent; // nothing: the install id
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("  device-7 \n"), QStringLiteral("device-7")},
        {QStringLiteral("   "), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.value_or("<none>").toStdString());
        // A new service for each row keeps the recorded requests apart, so the counts of one below
        // stay valid.
        AccountService account;
        account.service().setRoute("POST", "api/auth/verify-code",
                                   {200, {}, authPayload("issued-access", "issued-refresh")});
        account.service().setRoute("GET", "api/account/me", {200, {}, kProfileJson});
        const AccountSignInResult result = account.client().verifyCode("138", "1234", c.given);
        ASSERT_TRUE(result.profile);

        // One expected value serves the body and the header of the login and the header of the
        // profile request, since the three must name the same device.
        const QByteArray expected = c.sent.value_or(UsageTelemetry::installID()).toUtf8();
        const auto login = account.sent("POST", "api/auth/verify-code");
        ASSERT_EQ(login.size(), 1);
        EXPECT_EQ(bodyObject(login[0]).value("device_id").toString().toUtf8(), expected);
        EXPECT_EQ(login[0].header("X-Velliper-Install-ID"), expected);
        // The profile is fetched with the issued token and the same device id.
        const auto profile = account.sent("GET", "api/account/me");
        ASSERT_EQ(profile.size(), 1);
        EXPECT_EQ(profile[0].header("Authorization"), "Bearer issued-access");
        EXPECT_EQ(profile[0].header("X-Velliper-Install-ID"), expected);
    }
}

TEST(SignIn, ASuccessfulSignInStoresTheSessionAndReturnsTheProfile)
{
    AccountService account;
    // The user id has spaces around it and is expected trimmed in the store. The unknown key
    // "extra" must not disturb the decoding.
    account.service().setRoute(
        "POST", "api/auth/password-login",
        {200,
         {},
         R"({"user_id":" u-9 ","session_id":"s-9","access_token":"a-9","refresh_token":"r-9",)"
         R"("access_token_expires_at":"2030-01-01T00:00:00Z","extra":1})"});
    account.service().setRoute("GET", "api/account/me", {200, {}, kProfileJson});
    const AccountSignInResult result = account.client().passwordLogin("id", "pw");
    ASSERT_TRUE(result.profile);
    EXPECT_FALSE(result.isProfileUnavailable());
    // Read from kProfileJson, which shows that the profile comes from the second request; the
    // login answer has no quota.
    EXPECT_EQ(result.profile->remainingQuotaSeconds, 28790);
    EXPECT_EQ(account.session.provider->currentUserID(), QStringLiteral("u-9"));
    EXPECT_EQ(account.session.provider->currentSessionID(), QStringLiteral("s-9"));
    const auto tokens = account.session.provider->credentials();
    EXPECT_EQ(tokens.accessToken, QStringLiteral("a-9"));
    EXPECT_EQ(tokens.refreshToken, QStringLiteral("r-9"));
}

TEST(SignIn, AProfileFailureAfterSignInIsASignInWithoutProfile)
{
    AccountService account;
    account.service().setRoute("POST", "api/auth/verify-email-code",
                               {200, {}, authPayload("issued-access", "issued-refresh")});
    // The login itself succeeds and the profile request after it fails, so the tokens are already
    // issued when the error occurs.
    account.service().setRoute("GET", "api/account/me", {500, {}, ""});

    // Declared outside the macro because ASSERT_NO_THROW puts its statement in a block of its own,
    // where a declaration would end.
    AccountSignInResult result;
    ASSERT_NO_THROW(result = account.client().verifyEmailCode("a@b.c", "1234"));
    EXPECT_TRUE(result.isProfileUnavailable());
    ASSERT_TRUE(result.profileError);
    // The stored error must be that of the profile request, code 3, and not that of the email
    // login, code 6.
    try {
        std::rethrow_exception(result.profileError);
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("AccountAPI"));
        EXPECT_EQ(error.code(), 3);
    }
    // The session stays in place despite the missing profile, so the user remains signed in.
    EXPECT_EQ(account.session.provider->currentUserID(), QStringLiteral("u-1"));
    EXPECT_EQ(account.session.provider->credentials().accessToken, QStringLiteral("issued-access"));
}

TEST(SignIn, AnAnswerThatCannotBeUsedSignsNobodyIn)
{
    // Two stages can refuse an answer. Decoding rejects a missing or wrongly typed token and text
    // that is not JSON. A blank token is still a valid string, so it passes decoding and is turned
    // down by the session store.
    const struct
    {
        const char* name;
        const char* answer;
        bool decoding; // else the session store refuses it
    } cases[] = {
        {"no refresh token", R"({"user_id":"u","access_token":"a"})", true},
        {"token not a string", R"({"user_id":"u","access_token":1,"refresh_token":"r"})", true},
        {"not json", "<html></html>", true},
        {"blank access token", R"({"user_id":"u","access_token":"  ","refresh_token":"r"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountService account;
        account.service().setRoute("POST", "api/auth/verify-code", {200, {}, c.answer});
        // Captured first and examined afterwards, so that the checks on the store below run
        // whichever type was thrown.
        const std::exception_ptr thrown
            = thrownBy([&] { account.client().verifyCode("138", "1234"); });
        ASSERT_TRUE(thrown);
        try {
            std::rethrow_exception(thrown);
        } catch (const JsonDecodingError&) {
            EXPECT_TRUE(c.decoding);
        } catch (const AccountSessionError& error) {
            EXPECT_FALSE(c.decoding);
            EXPECT_EQ(error.which(), AccountSessionError::Case::InvalidAccessToken);
        } catch (...) {
            ADD_FAILURE() << describeDiagnosticError(thrown).toStdString();
        }
        // A refused answer must leave no trace: no user, no item in the keychain and no profile
        // request sent with a useless token.
        EXPECT_FALSE(account.session.provider->currentUserID());
        EXPECT_EQ(account.session.backend->itemCount(), 0);
        EXPECT_TRUE(account.sent("GET", "api/account/me").isEmpty());
    }
}

TEST(SignIn, TheLookupAnswerIsReadStrictly)
{
    AccountService account;
    account.service().setRoute("POST", "api/auth/account-lookup",
                               {200,
                                {},
                                R"({"exists":true,"credential_kind":"email",)"
                                R"("password_available":true,"next_step":"login_with_password"})"});
    const AccountLookupResponse lookup = account.client().lookupAccount("a@b.c");
    // Compares all four fields at once, in the order in which the struct declares them.
    EXPECT_EQ(lookup, (AccountLookupResponse {true, "email", true, "login_with_password"}));

    // The same answer without "password_available". The missing flag must raise an error and not
    // be read as false.
    account.service().setRoute(
        "POST", "api/auth/account-lookup",
        {200, {}, R"({"exists":true,"credential_kind":"email","next_step":"x"})"});
    EXPECT_THROW(account.client().lookupAccount("a@b.c"), JsonDecodingError);

    // Sending a code needs nothing from the answer, so an empty body with status 200 is a success.
    account.service().setRoute("POST", "api/auth/send-sms-code", {200, {}, ""});
    EXPECT_NO_THROW(account.client().sendSmsCode("138"));
}

// ---- profile, binding and password ----------------------------------------------------------

TEST(Profile, RequiredAndOptionalFields)
{
    // Holds just the required keys, so the optional fields below must come out unset and not as
    // zero.
    const QJsonObject minimal = json::parseObject(kProfileJson);
    const AccountProfile profile = AccountProfile::fromJson(minimal);
    EXPECT_EQ(profile.userID, QStringLiteral("u-1"));
    EXPECT_FALSE(profile.phoneNumber);
    EXPECT_FALSE(profile.email);
    EXPECT_FALSE(profile.bonusQuotaTotalSeconds);
    EXPECT_FALSE(profile.consumedBonusQuotaSeconds);
    EXPECT_FALSE(profile.lifetimeUsageSeconds);
    EXPECT_FALSE(profile.todayUsageSeconds);
    EXPECT_FALSE(profile.modeUsageSeconds);

    QJsonObject full = minimal;
    full.insert("phone_number", "138");
    full.insert("email", QJsonValue::Null);
    full.insert("monthly_quota_seconds", -5);
    // This is 2^53 + 1, which a double cannot represent. Reading the value by way of a double
    // would give ...992 and fail the check below.
    full.insert("lifetime_usage_seconds", qint64(9'007'199'254'740'993));
    full.insert("mode_usage_seconds", QJsonObject {{"oralTranscript", 12}, {"translation", 0}});
    const AccountProfile read = AccountProfile::fromJson(full);
    EXPECT_EQ(read.phoneNumber, QStringLiteral("138"));
    EXPECT_FALSE(read.email);
    EXPECT_EQ(read.monthlyQuotaSeconds, -5) << "not clamped here";
    EXPECT_EQ(read.lifetimeUsageSeconds, 9'007'199'254'740'993);
    EXPECT_EQ(read.modeUsageSeconds,
              (QMap<QString, qint64> {{"oralTranscript", 12}, {"translation", 0}}));

    QJsonObject emptyModes = minimal;
    emptyModes.insert("mode_usage_seconds", QJsonObject());
    // An empty object gives a map that is present but empty, whereas the missing key above gives
    // no map.
    EXPECT_EQ(AccountProfile::fromJson(emptyModes).modeUsageSeconds, (QMap<QString, qint64> {}));

    // Null is accepted for "email" above but not for a required quota. Optional keys are still
    // checked for their type when present, and numbers are neither read from strings nor rounded
    // from 1.5.
    const struct
    {
        const char* key;
        QJsonValue value;
    } broken[] = {
        {"remaining_quota_seconds", QJsonValue::Null},
        {"user_id", QJsonValue::Undefined},
        {"sync_custom_settings_enabled", 1},
        {"monthly_quota_seconds", "28800"},
        {"email", 5},
        {"today_usage_seconds", 1.5},
        {"mode_usage_seconds", QJsonObject {{"translation", "3"}}},
        {"mode_usage_seconds", QJsonArray()},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.key);
        // Starts again from the valid object, so that one field at a time is broken and the
        // failure can be put down to it.
        QJsonObject object = minimal;
        // Undefined marks the row whose key is to be absent.
        if (b.value.isUndefined())
            object.remove(b.key);
        else
            object.insert(b.key, b.value);
        EXPECT_THROW(AccountProfile::fromJson(object), JsonDecodingError);
    }
}

TEST(Profile, AnExplicitTokenOrDeviceIdWinsOverTheStoredOnes)
{
    AccountService account;
    account.signIn("stored-access", "stored-refresh");
    account.service().setRoute("GET", "api/account/me", {200, {}, kProfileJson});
    // The first argument is the token, the second the device id. A blank token falls back to the
    // stored one, while the device id is used after trimming.
    account.client().fetchProfile(QStringLiteral("   "), QStringLiteral(" device-3 "));
    // The reverse case: the explicit token replaces the stored one, and without a device id the
    // install id is sent.
    account.client().fetchProfile(QStringLiteral(" explicit-access "));
    const auto sent = account.sent("GET", "api/account/me");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer stored-access");
    EXPECT_EQ(sent[0].header("X-Velliper-Install-ID"), "device-3");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer explicit-access");
    EXPECT_EQ(sent[1].header("X-Velliper-Install-ID"), UsageTelemetry::installID().toUtf8());
}

TEST(Profile, SettingAPasswordIsRefreshedOnceAndSucceeds)
{
    AccountService account;
    account.signIn("old-access", "old-refresh");
    // Answers by the token it sees, so the old one is refused and the refreshed one accepted. A
    // fixed route could not show that the repeated request carries the new token.
    account.service().setHandler("POST", "api/account/password", [](const StandInRequest& r) {
        return r.header("Authorization") == "Bearer new-access" ? ScriptedResponse {200, {}, ""}
                                                                : ScriptedResponse {401, {}, ""};
    });
    account.service().setRoute("POST", "api/auth/refresh",
                               {200, {}, authPayload("new-access", "new-refresh")});
    EXPECT_NO_THROW(account.client().setPassword("secret"));
    // The full sequence is a password request refused with 401, one refresh, then the password
    // request again: one refresh and two posts.
    EXPECT_EQ(account.sent("POST", "api/auth/refresh").size(), 1);
    EXPECT_EQ(account.sent("POST", "api/account/password").size(), 2);
}

TEST(Profile, BindingFailuresGiveTheDetailOrTheCode)
{
    AccountService account;
    account.signIn();
    // A 400 with a detail keeps the service's wording, which is more use to the user than the
    // operation code.
    account.service().setRoute("POST", "api/account/bind-phone",
                               {400, {}, R"({"detail":"验证码错误"})"});
    try {
        account.client().bindPhone("139", "0000");
        FAIL() << "bound";
    } catch (const AccountAPIError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("验证码错误"));
    }
}

// ---- data sync ------------------------------------------------------------------------------

TEST(Sync, CursorsAreNeverNegative)
{
    AccountService account;
    account.signIn();
    account.service().setRoute("GET", "api/account/dictionary/changes",
                               {200, {}, R"({"entries":[],"cursor":0})"});
    // -5 is raised to 0, and the largest 64-bit value must be written with all its digits, without
    // a detour through a floating-point number.
    for (const qint64 since :
         {qint64(-5), qint64(0), qint64(42), std::numeric_limits<qint64>::max()})
        account.client().fetchDictionaryChanges(since);
    QStringList queries;
    for (const auto& request : account.sent("GET", "api/account/dictionary/changes"))
        queries.append(request.query);
    // Also relies on the service recording requests in the order they were sent.
    EXPECT_EQ(queries,
              (QStringList {"since=0", "since=0", "since=42", "since=9223372036854775807"}));
}

TEST(Sync, AnswersMustHoldTheirWrapperKey)
{
    // An empty list is a valid answer; a missing or null list is not, even with a successful
    // status such as 204. One entry without an id makes the whole answer fail, so a caller never
    // gets a partial list that looks complete.
    const struct
    {
        const char* name;
        ScriptedResponse answer;
        int entries; // -1: a decoding error
    } cases[] = {
        {"empty list", {200, {}, R"({"entries":[],"other":1})"}, 0},
        {"two entries", {200, {}, R"({"entries":[{"id":"A"},{"id":"B"}]})"}, 2},
        {"empty object", {200, {}, "{}"}, -1},
        {"null list", {200, {}, R"({"entries":null})"}, -1},
        {"204 without body", {204, {}, ""}, -1},
        {"one bad entry", {200, {}, R"({"entries":[{"id":"A"},{"text":"no id"}]})"}, -1},
    };
    AccountService account;
    account.signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        account.service().setRoute("POST", "api/account/dictionary/sync", c.answer);
        if (c.entries < 0) {
            EXPECT_THROW(account.client().syncDictionaryEntries({}), JsonDecodingError);
        } else {
            EXPECT_EQ(account.client().syncDictionaryEntries({}).size(), c.entries);
        }
    }
    const auto sent = account.sent("POST", "api/account/dictionary/sync");
    ASSERT_FALSE(sent.isEmpty());
    // With nothing to send, the body still has its wrapper key around an empty list.
    EXPECT_EQ(sent[0].body, QByteArray(R"({"entries":[]})"));
}

TEST(Sync, FetchFailuresNameTheirOperation)
{
    // The codes repeat the fallback codes of the endpoint table, here for failures that do have a
    // body.
    const struct
    {
        const char* path;
        std::function<void(AccountAPIClient&)> call;
        int code;
    } fetches[] = {
        {"api/account/dictionary/changes", [](auto& c) { c.fetchDictionaryChanges(0); }, 9},
        {"api/account/favorite-shortcuts/changes",
         [](auto& c) { c.fetchFavoriteShortcutChanges(0); }, 17},
        {"api/account/voice-assets", [](auto& c) { c.fetchVoiceAssets(true); }, 24},
    };
    AccountService account;
    account.signIn();
    for (const auto& f : fetches) {
        SCOPED_TRACE(f.path);
        auto client = account.client();
        // First a readable detail, which arrives trimmed as the message; then, from line to line
        // the same call, a page that cannot be read, which must leave the bare code.
        account.service().setRoute("GET", f.path, {500, {}, R"({"detail":"  同步繁忙  "})"});
        try {
            f.call(client);
            ADD_FAILURE() << "fetched";
        } catch (const AccountAPIError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("同步繁忙"));
        }
        account.service().setRoute("GET", f.path, {500, {}, "<html>busy</html>"});
        try {
            f.call(client);
            // Reaching this means that the 500 was taken for a success. An AccountAPIError is
            // wrong here too, because a page must not be shown as a message.
            ADD_FAILURE() << "fetched";
        } catch (const AccountAPIError&) {
            ADD_FAILURE() << "a message";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), f.code);
        }
    }
}

TEST(Sync, TheBackfillAnswerNeedsBothCounts)
{
    AccountService account;
    account.signIn();
    account.service().setRoute("POST", "api/account/dictionary/pronunciation-aliases/backfill",
                               {200, {}, R"({"requestedTerms":5,"updatedEntries":3})"});
    const auto done = account.client().backfillDictionaryPronunciationAliases();
    // The first value is the number of requested terms, the second the number of updated entries.
    // They differ, so swapped fields would be noticed.
    EXPECT_EQ(done, (AccountDictionaryPronunciationBackfillDTO {5, 3}));
    // Without "updatedEntries" the answer is refused; the count must not default to zero.
    account.service().setRoute("POST", "api/account/dictionary/pronunciation-aliases/backfill",
                               {200, {}, R"({"requestedTerms":5})"});
    EXPECT_THROW(account.client().backfillDictionaryPronunciationAliases(), JsonDecodingError);
}

TEST(Sync, ARecordThatCannotBeWrittenIsNeverSent)
{
    AccountService account;
    account.signIn();
    AccountVoiceAssetDTO asset;
    asset.id = QStringLiteral("V");
    // JSON has no form for NaN or infinity, so the encoding has to fail. Both ways are tried: a
    // field inside a record and a plain time argument.
    asset.generatedAt = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(account.client().syncVoiceAssets({asset}), JsonEncodingError);
    EXPECT_THROW(account.client().deleteDictionaryEntry(QUuid::createUuid(),
                                                        std::numeric_limits<double>::infinity()),
                 JsonEncodingError);
    // Looks at all recorded requests, not at one path: the error must come before anything goes
    // out.
    EXPECT_TRUE(account.service().requests().isEmpty());
}

} // namespace

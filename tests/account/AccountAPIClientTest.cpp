#include "account/AccountAPIClient.h"

#include "account/AccountAPIClientTestSupport.h"
#include "account/AccountAPIError.h"
#include "account/AccountSessionError.h"
#include "account/AuthSessionExpiredError.h"
#include "core/UsageTelemetry.h"
#include "foundation/Json.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

// Given in lower case with braces, while the delete rows expect it in the path in upper case
// without them, so the client's formatting is tested too.
const QUuid kEntryID = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));

// ---- every endpoint: method, path, query, headers, body and fallback code --------------------

struct EndpointCase
{
    const char* name;
    // Takes the client as a parameter because the test builds it later, and runs the same call a
    // second time for the failure.
    std::function<void(AccountAPIClient&)> call;
    const char* method;
    // A QString, unlike the neighbouring fields, because the delete rows assemble their path at
    // run time from the entry id.
    QString path;
    const char* query; // "" for none
    // A borrowed pointer: text that is not a literal must outlive the table. "$INSTALL" in it
    // stands for the install id, which is known only at run time.
    const char* body; // expected JSON; nullptr when nothing is sent
    bool bearer; // "Authorization" with the stored token
    bool installID; // "X-Velliper-Install-ID" with the install id
    const char* answer; // a success answer
    // The error code expected when the service gives no message. It belongs to the operation, so
    // the two fetchVoiceAssets rows share 24.
    int fallbackCode;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EndpointCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const EndpointCase& c, std::ostream* os)
{
    *os << c.name;
}

class Endpoints : public ::testing::TestWithParam<EndpointCase>
{
};

TEST_P(Endpoints, SendWhatTheServiceExpectsAndNameTheirFailures)
{
    const EndpointCase& c = GetParam();
    AccountService account;
    // Signed in for all rows, including those with bearer false. Those rows therefore show that a
    // stored token is left out of the request, not merely that there was none to send.
    account.signIn();
    account.service().setRoute(c.method, c.path, {200, {}, c.answer});
    // The sign-in calls fetch the profile right after their tokens are issued, so this route must
    // exist for them as well. For the fetchProfile row it repeats the same answer.
    account.service().setRoute("GET", "api/account/me", {200, {}, kProfileJson});

    auto client = account.client();
    ASSERT_NO_THROW(c.call(client));

    const auto sent = account.sent(c.method, c.path);
    // Exactly one request: a silent retry or a duplicate would fail here. It also guards the
    // access to the first element below.
    ASSERT_EQ(sent.size(), 1);
    const StandInRequest& request = sent[0];
    EXPECT_EQ(request.query, QLatin1String(c.query));
    EXPECT_EQ(request.header("Authorization"),
              c.bearer ? QByteArray("Bearer stored-access") : QByteArray());
    // The comparison above cannot tell a missing header from an empty one, because a null and an
    // empty QByteArray are equal. This check settles whether the header was sent at all.
    EXPECT_EQ(hasHeader(request, "Authorization"), c.bearer);
    EXPECT_EQ(request.header("X-Velliper-Install-ID"),
              c.installID ? UsageTelemetry::installID().toUtf8() : QByteArray());
    EXPECT_EQ(hasHeader(request, "X-Velliper-Install-ID"), c.installID);
    if (c.body) {
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        const QByteArray expected
            = QByteArray(c.body).replace("$INSTALL", UsageTelemetry::installID().toUtf8());
        // Compared as parsed objects, so key order and spacing do not matter, but a missing or
        // additional key does.
        EXPECT_EQ(bodyObject(request), json::parseObject(expected)) << request.body.constData();
    } else {
        EXPECT_FALSE(hasHeader(request, "Content-Type"));
        EXPECT_TRUE(request.body.isEmpty());
    }

    // A failure without a message of the service names the operation by its code.
    account.service().setRoute(c.method, c.path, {500, {}, ""});
    // The same client repeats the call, now answered by a 500 with an empty body. The domain
    // matters: a failure that carries a service text is an AccountAPIError, whose domain is
    // "AccountAPIError" instead.
    try {
        c.call(client);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("AccountAPI"));
        EXPECT_EQ(error.code(), c.fallbackCode);
        EXPECT_TRUE(error.message().isEmpty());
    }
}

AccountDictionaryEntryDTO sampleEntry()
{
    AccountDictionaryEntryDTO entry;
    entry.id = QStringLiteral("E-1");
    entry.text = QStringLiteral("桥岚");
    // The half second has an exact binary form, so the number survives the way through JSON and
    // compares equal without a tolerance.
    entry.modifiedAt = 1'700'000'000.5;
    return entry;
}

// The full written form of sampleEntry(). Fields the sample leaves at their defaults, such as
// "weight" and "source", must be written too.
const char kEntryJson[]
    = R"({"id":"E-1","entryType":"customPhrase","text":"桥岚","weight":0,"isDisabled":false,)"
      R"("source":"app","priority":0,"isAutoHotword":false,"usageCount":0,)"
      R"("pronunciationAliases":[],"pronunciationAliasAttemptCount":0,)"
      R"("pronunciationAliasLastFailureKind":"","modifiedAt":1700000000.5})";

std::vector<EndpointCase> endpointCases()
{
    const QString upperID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Static because the row keeps the pointer from c_str(), which is read when the tests run,
    // long after this function has returned.
    static const std::string syncEntriesBody = std::string(R"({"entries":[)") + kEntryJson + "]}";
    const char* auth = R"({"user_id":"u-1","access_token":"issued","refresh_token":"issued-r"})";
    // Some arguments are chosen for their edge: the password " pass word " must arrive with its
    // spaces, a cursor of -5 must become "since=0", and resetPassword is the one row that sends
    // neither the token nor the install id.
    return {
        {"lookupAccount", [](auto& c) { c.lookupAccount("13800000000"); }, "POST",
         "api/auth/account-lookup", "", R"({"identifier":"13800000000"})", false, true,
         R"({"exists":true,"credential_kind":"phone","password_available":false,"next_step":"register_with_code"})",
         16},
        {"sendSmsCode", [](auto& c) { c.sendSmsCode("13800000000"); }, "POST",
         "api/auth/send-sms-code", "", R"({"phone_number":"13800000000"})", false, true, "", 1},
        {"sendEmailCode", [](auto& c) { c.sendEmailCode("a@b.c"); }, "POST",
         "api/auth/send-email-code", "", R"({"email":"a@b.c"})", false, true, "", 5},
        {"verifyCode", [](auto& c) { c.verifyCode("13800000000", "123456"); }, "POST",
         "api/auth/verify-code", "",
         R"({"phone_number":"13800000000","code":"123456","device_id":"$INSTALL"})", false, true,
         auth, 2},
        {"verifyEmailCode", [](auto& c) { c.verifyEmailCode("a@b.c", "654321"); }, "POST",
         "api/auth/verify-email-code", "",
         R"({"email":"a@b.c","code":"654321","device_id":"$INSTALL"})", false, true, auth, 6},
        {"passwordLogin", [](auto& c) { c.passwordLogin("a@b.c", " pass word "); }, "POST",
         "api/auth/password-login", "",
         R"({"identifier":"a@b.c","password":" pass word ","device_id":"$INSTALL"})", false, true,
         auth, 12},
        {"fetchProfile", [](auto& c) { c.fetchProfile(); }, "GET", "api/account/me", "", nullptr,
         true, true, kProfileJson, 3},
        {"bindPhone", [](auto& c) { c.bindPhone("13900000000", "1111"); }, "POST",
         "api/account/bind-phone", "", R"({"phone_number":"13900000000","code":"1111"})", true,
         true, kProfileJson, 7},
        {"bindEmail", [](auto& c) { c.bindEmail("x@y.z", "2222"); }, "POST",
         "api/account/bind-email", "", R"({"email":"x@y.z","code":"2222"})", true, true,
         kProfileJson, 8},
        {"setPassword", [](auto& c) { c.setPassword("new-pass"); }, "POST", "api/account/password",
         "", R"({"password":"new-pass"})", true, true, "", 13},
        {"resetPassword", [](auto& c) { c.resetPassword("a@b.c", "3333", "pw"); }, "POST",
         "api/auth/reset-password", "", R"({"identifier":"a@b.c","code":"3333","password":"pw"})",
         false, false, "", 14},
        {"syncDictionaryEntries", [](auto& c) { c.syncDictionaryEntries({sampleEntry()}); }, "POST",
         "api/account/dictionary/sync", "", syncEntriesBody.c_str(), true, true,
         R"({"entries":[]})", 10},
        {"fetchDictionaryChanges", [](auto& c) { c.fetchDictionaryChanges(42); }, "GET",
         "api/account/dictionary/changes", "since=42", nullptr, true, true,
         R"({"entries":[],"cursor":43})", 9},
        {"deleteDictionaryEntry",
         [](auto& c) { c.deleteDictionaryEntry(kEntryID, 1'700'000'000.25); }, "DELETE",
         "api/account/dictionary/" + upperID, "", R"({"modifiedAt":1700000000.25})", true, true,
         R"({"entries":[]})", 11},
        {"backfillDictionaryPronunciationAliases",
         [](auto& c) { c.backfillDictionaryPronunciationAliases(); }, "POST",
         "api/account/dictionary/pronunciation-aliases/backfill", "", nullptr, true, true,
         R"({"requestedTerms":4,"updatedEntries":2})", 23},
        {"syncFavoriteShortcuts", [](auto& c) { c.syncFavoriteShortcuts({}); }, "POST",
         "api/account/favorite-shortcuts/sync", "", R"({"shortcuts":[]})", true, true,
         R"({"shortcuts":[]})", 18},
        {"fetchFavoriteShortcutChanges", [](auto& c) { c.fetchFavoriteShortcutChanges(-5); }, "GET",
         "api/account/favorite-shortcuts/changes", "since=0", nullptr, true, true,
         R"({"shortcuts":[],"cursor":0})", 17},
        {"deleteFavoriteShortcut", [](auto& c) { c.deleteFavoriteShortcut(kEntryID, 12.0); },
         "DELETE", "api/account/favorite-shortcuts/" + upperID, "", R"({"modifiedAt":12})", true,
         true, R"({"shortcuts":[]})", 19},
        {"syncVoiceAssets", [](auto& c) { c.syncVoiceAssets({}); }, "POST",
         "api/account/voice-assets", "", R"({"items":[]})", true, true, R"({"items":[]})", 25},
        {"fetchVoiceAssets without deleted", [](auto& c) { c.fetchVoiceAssets(false); }, "GET",
         "api/account/voice-assets", "include_deleted=false", nullptr, true, true,
         R"({"items":[]})", 24},
        {"fetchVoiceAssets with deleted", [](auto& c) { c.fetchVoiceAssets(true); }, "GET",
         "api/account/voice-assets", "include_deleted=true", nullptr, true, true, R"({"items":[]})",
         24},
    };
}

// No name generator is given, so the tests are numbered. Row names such as "fetchVoiceAssets with
// deleted" contain spaces and could not serve as test names; PrintTo() shows them instead.
INSTANTIATE_TEST_SUITE_P(Table, Endpoints, ::testing::ValuesIn(endpointCases()));

} // namespace

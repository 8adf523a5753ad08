/*
 * Checks the provider that holds the signed-in session: user id, session id and expiry times live
 * in the settings, the token pair in the keychain with a copy in memory. A case typically acts
 * through the provider and then compares its answers with the settings, the keychain item and a
 * relaunched provider, which starts with an empty cache. Session numbers tie tokens to one
 * sign-in: signing in or out changes the number, a refresh keeps it, and a refresh begun under an
 * older number is dropped. Later cases race threads over this state, follow the tokens into the
 * common request headers and repeat the storage check on a real Secret Service.
 */
#include "account/AppGroupAccountSessionProvider.h"

#include "account/AccountSessionError.h"
#include "account/SecretServiceBackend.h"
#include "core/UsageTelemetry.h"
#include "platform/UserDefaults.h"
#include "support/AccountTestSupport.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace velliper {

// GoogleTest finds PrintTo through the namespace of the argument's type, so it has to stand in
// velliper and not in the unnamed namespace below. An absent token prints as "-".
void PrintTo(const AccountCredentialSnapshot& snapshot, std::ostream* os)
{
    *os << '{' << qPrintable(snapshot.accessToken.value_or(QStringLiteral("-"))) << ", "
        << qPrintable(snapshot.refreshToken.value_or(QStringLiteral("-"))) << '}';
}

} // namespace velliper

using namespace velliper;
using namespace velliper::test;
using Credentials = AccountTokenKeychainStore::Credentials;
using ::testing::Optional;

namespace {

// The provider under test works on these same settings, so a value set here is one it will read.
UserDefaults& settings()
{
    return UserDefaults::appGroupOrStandard();
}

// A missing key reads as "<absent>", which keeps it apart from a stored empty string and is plain
// to see in a failure.
QString setting(const char* key)
{
    return settings().string(QString::fromLatin1(key)).value_or(QStringLiteral("<absent>"));
}

AccountCredentialSnapshot pair(const QString& access, const QString& refresh)
{
    return {access, refresh};
}

// Comparing optionals keeps an absent token apart from an empty one.
MATCHER_P2(HasTokens, access, refresh, "")
{
    return arg.accessToken == std::optional<QString>(access)
        && arg.refreshToken == std::optional<QString>(refresh);
}

// A lone token fails this match, which the cases about half a pair depend on.
MATCHER(HasNoTokens, "")
{
    return !arg.accessToken && !arg.refreshToken;
}

// ---- sign-in --------------------------------------------------------------------------------

struct RefusedSignIn
{
    const char* name;
    AccountSessionValues values;
    AccountSessionError::Case error;
    const char* text;
};

TEST(SessionSignIn, ABlankValueIsRefusedAndNothingIsWritten)
{
    // The rows also fix which value gets the blame. With all three blank the error names the user
    // id, so that check comes first. An access token that is absent and one made of spaces give
    // the same error.
    const RefusedSignIn cases[] = {
        {"blank user", sessionValues(" \n", "a", "r"), AccountSessionError::Case::InvalidUserID,
         "userID 不能为空"},
        {"no access token",
         {QStringLiteral("u"), {}, std::nullopt, {}, QStringLiteral("r"), {}},
         AccountSessionError::Case::InvalidAccessToken,
         "accessToken 不能为空"},
        {"blank access token", sessionValues("u", "  ", "r"),
         AccountSessionError::Case::InvalidAccessToken, "accessToken 不能为空"},
        {"blank refresh token", sessionValues("u", "a", "\t"),
         AccountSessionError::Case::InvalidRefreshToken, "refreshToken 不能为空"},
        {"blank user before blank tokens", sessionValues("", "", ""),
         AccountSessionError::Case::InvalidUserID, "userID 不能为空"},
    };
    for (const RefusedSignIn& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeychainSession session;
        const quint64 number = session.provider->sessionNumber();
        try {
            session.provider->signIn(c.values);
            ADD_FAILURE() << "signed in";
        } catch (const AccountSessionError& error) {
            EXPECT_EQ(error.which(), c.error);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.text));
        }
        // The checks have to come before the first write. An unchanged number, no user id and an
        // empty keychain show that a refused sign-in leaves no half-made session behind.
        EXPECT_EQ(session.provider->sessionNumber(), number);
        EXPECT_FALSE(session.provider->currentUserID());
        EXPECT_EQ(session.backend->itemCount(), 0);
        EXPECT_THAT(session.provider->credentials(), HasNoTokens());
    }
}

TEST(SessionSignIn, ValuesAreStoredTrimmedAndSurviveARelaunch)
{
    FakeKeychainSession session;
    AccountSessionValues values
        = sessionValues(" user-1\n", "  access-1 ", "\trefresh-1", QStringLiteral(" session-1 "));
    values.accessTokenExpiresAt = QStringLiteral(" 2030-01-01T00:00:00Z ");
    values.refreshTokenExpiresAt = QStringLiteral("2031-01-01T00:00:00Z");
    session.provider->signIn(values);

    EXPECT_EQ(session.provider->currentUserID(), QStringLiteral("user-1"));
    EXPECT_EQ(session.provider->currentSessionID(), QStringLiteral("session-1"));
    EXPECT_EQ(setting("account.accessTokenExpiresAt"), QStringLiteral("2030-01-01T00:00:00Z"));
    EXPECT_EQ(setting("account.refreshTokenExpiresAt"), QStringLiteral("2031-01-01T00:00:00Z"));
    EXPECT_THAT(session.provider->credentials(), HasTokens("access-1", "refresh-1"));
    // Decoding the stored item shows that the tokens were trimmed before the write and not just on
    // reading.
    EXPECT_EQ(Credentials::decode(session.backend->item("credentials.v1").value_or("")),
              (Credentials {"access-1", "refresh-1"}));

    // Written to the settings file before signIn returned; the next launch reads the keychain.
    EXPECT_FALSE(filesContaining(QStringLiteral("user-1")).isEmpty());
    // The relaunched provider has no cached tokens, so its pair has to come from the keychain and
    // its user id from the settings.
    const auto relaunched = session.relaunched();
    EXPECT_EQ(relaunched->currentUserID(), QStringLiteral("user-1"));
    EXPECT_THAT(relaunched->credentials(), HasTokens("access-1", "refresh-1"));
}

TEST(SessionSignIn, AbsentOrBlankOptionalValuesKeepTheStoredOnes)
{
    FakeKeychainSession session;
    AccountSessionValues first = sessionValues("u", "a1", "r1", QStringLiteral("s1"));
    first.accessTokenExpiresAt = QStringLiteral("t1");
    first.refreshTokenExpiresAt = QStringLiteral("t2");
    session.provider->signIn(first);

    // The second sign-in brings no session id, a blank access expiry and a real refresh expiry. So
    // s1 and t1 stay, t2 gives way to t3, and the tokens are replaced as on any sign-in.
    AccountSessionValues second = sessionValues("u", "a2", "r2");
    second.accessTokenExpiresAt = QStringLiteral("   ");
    second.refreshTokenExpiresAt = QStringLiteral("t3");
    session.provider->signIn(second);

    EXPECT_EQ(session.provider->currentSessionID(), QStringLiteral("s1"));
    EXPECT_EQ(setting("account.accessTokenExpiresAt"), QStringLiteral("t1"));
    EXPECT_EQ(setting("account.refreshTokenExpiresAt"), QStringLiteral("t3"));
    EXPECT_THAT(session.provider->credentials(), HasTokens("a2", "r2"));
}

TEST(SessionSignIn, StoredIdentifiersOfOnlyWhiteSpaceReadAsAbsent)
{
    FakeKeychainSession session;
    // Written straight into the settings, past the trimming in signIn, so the trimming on reading
    // is what counts here: " \n " ends up empty and is reported as absent, while " u-7 " becomes
    // "u-7".
    settings().set(QStringLiteral("account.currentUserID"), QStringLiteral(" \n "));
    settings().set(QStringLiteral("account.sessionID"), QStringLiteral("\t"));
    EXPECT_FALSE(session.provider->currentUserID());
    EXPECT_FALSE(session.provider->currentSessionID());
    settings().set(QStringLiteral("account.currentUserID"), QStringLiteral(" u-7 "));
    EXPECT_EQ(session.provider->currentUserID(), QStringLiteral("u-7"));
}

// ---- tokens never reach a settings file -----------------------------------------------------

TEST(SessionTokens, AFailedKeychainWriteKeepsThemInMemoryOnly)
{
    FakeKeychainSession session;
    // This pair reaches the keychain, so the sign-in that fails to write meets an item that
    // belongs to another user.
    session.provider->signIn(sessionValues("user-a", "access-old", "refresh-old"));
    session.backend->failWrites = true;

    // Capturing starts before the sign-in whose write fails, so a token in its failure message
    // would be found.
    LogCapture log;
    session.provider->signIn(sessionValues("user-b", "access-new-7f3a", "refresh-new-9c1d"));

    // The failed write does not stop the sign-in; user-b works with the pair held in memory.
    EXPECT_THAT(session.provider->credentials(), HasTokens("access-new-7f3a", "refresh-new-9c1d"));
    settings().synchronize();
    for (const char* token : {"access-new-7f3a", "refresh-new-9c1d", "access-old", "refresh-old"}) {
        EXPECT_EQ(filesContaining(QString::fromLatin1(token)), QStringList()) << token;
        EXPECT_FALSE(log.contains(QString::fromLatin1(token))) << token;
    }
    EXPECT_FALSE(settings().contains(QStringLiteral("account.accessToken")));
    EXPECT_FALSE(settings().contains(QStringLiteral("account.refreshToken")));
    EXPECT_TRUE(log.contains(QStringLiteral("credentials.memory_only")));

    // The older pair is gone from the keychain, so the next launch cannot give user-b the tokens
    // of user-a: it finds none.
    EXPECT_FALSE(session.backend->item("credentials.v1"));
    EXPECT_THAT(session.relaunched()->credentials(), HasNoTokens());
}

TEST(SessionTokens, WithoutAKeychainTheyStayInMemory)
{
    // A null keychain store is accepted and leaves memory as the only place for the pair.
    AppGroupAccountSessionProvider provider(settings(), nullptr);
    provider.signIn(sessionValues("u", "memory-access", "memory-refresh"));
    EXPECT_THAT(provider.credentials(), HasTokens("memory-access", "memory-refresh"));
    settings().synchronize();
    EXPECT_EQ(filesContaining(QStringLiteral("memory-access")), QStringList());
    EXPECT_EQ(filesContaining(QStringLiteral("memory-refresh")), QStringList());
}

// One starting state of the settings and what the first read must make of it. keysRemain speaks
// for both token keys together: either both are still there afterwards or neither is.
struct SettingsTokensCase
{
    const char* name;
    std::optional<QString> access;
    std::optional<QString> refresh;
    bool keychainFails;
    std::optional<AccountCredentialSnapshot> expected; // nothing: no tokens
    bool keysRemain;
};

TEST(SessionTokens, TokensFoundInSettingsMoveIntoTheKeychain)
{
    // A settings copy goes away once the pair is in the keychain, or at once if it is only half a
    // pair and of no use. While the keychain refuses writes the copy stays, because memory alone
    // would lose the pair at the next launch.
    const SettingsTokensCase cases[] = {
        {"both, moved", QStringLiteral(" s-access "), QStringLiteral("s-refresh\n"), false,
         pair("s-access", "s-refresh"), false},
        {"both, keychain down: kept until it works", QStringLiteral("s-access"),
         QStringLiteral("s-refresh"), true, pair("s-access", "s-refresh"), true},
        {"access alone is useless and dropped", QStringLiteral("s-access"), std::nullopt, false,
         std::nullopt, false},
        {"refresh alone is useless and dropped", std::nullopt, QStringLiteral("s-refresh"), false,
         std::nullopt, false},
    };
    for (const SettingsTokensCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one settings object, and the row with the failing keychain leaves its
        // keys behind, so both are cleared first.
        for (const char* key : {"account.accessToken", "account.refreshToken"})
            settings().removeObject(QString::fromLatin1(key));
        if (c.access)
            settings().set(QStringLiteral("account.accessToken"), *c.access);
        if (c.refresh)
            settings().set(QStringLiteral("account.refreshToken"), *c.refresh);
        // Puts the planted tokens on disk, so that the file search further down has something to
        // find if they are not removed.
        settings().synchronize();

        FakeKeychainSession session;
        // Has to be set before credentials() is called, since that first read carries out the
        // move.
        session.backend->failWrites = c.keychainFails;
        const AccountCredentialSnapshot loaded = session.provider->credentials();
        if (c.expected) {
            EXPECT_THAT(loaded, HasTokens(*c.expected->accessToken, *c.expected->refreshToken));
        } else {
            EXPECT_THAT(loaded, HasNoTokens());
        }
        EXPECT_EQ(settings().contains(QStringLiteral("account.accessToken")), c.keysRemain);
        EXPECT_EQ(settings().contains(QStringLiteral("account.refreshToken")), c.keysRemain);
        // No flush is asked for here, so the removal must have reached the file by the time
        // credentials() returned.
        if (!c.keysRemain) {
            EXPECT_EQ(filesContaining(QStringLiteral("s-access")), QStringList());
        }
        if (c.expected && !c.keychainFails) {
            EXPECT_EQ(Credentials::decode(session.backend->item("credentials.v1").value_or("")),
                      (Credentials {"s-access", "s-refresh"}));
        }
    }
}

TEST(SessionTokens, AKeychainPairWinsAndStaleSettingsCopiesAreDeleted)
{
    FakeKeychainSession session;
    // The keychain and the settings hold different pairs, so the answer tells which one wins. The
    // losing copy has to go as well, or a later launch with an empty keychain would take it for
    // the current pair.
    session.backend->put(QStringLiteral("credentials.v1"),
                         Credentials {"k-access", "k-refresh"}.encoded());
    settings().set(QStringLiteral("account.accessToken"), QStringLiteral("stale-access"));
    settings().set(QStringLiteral("account.refreshToken"), QStringLiteral("stale-refresh"));

    EXPECT_THAT(session.provider->credentials(), HasTokens("k-access", "k-refresh"));
    settings().synchronize();
    EXPECT_EQ(filesContaining(QStringLiteral("stale-access")), QStringList());
    EXPECT_EQ(filesContaining(QStringLiteral("stale-refresh")), QStringList());
}

// ---- the token cache ------------------------------------------------------------------------

TEST(SessionTokenCache, ConcurrentFirstReadsShareOneKeychainRead)
{
    FakeKeychainSession session;
    session.backend->put(QStringLiteral("credentials.v1"), Credentials {"a", "r"}.encoded());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Holds a keychain read until the promise is set. A shared future is used because several
    // reads could wait on it, should the sharing fail. The backend counts a read before this hook
    // blocks it, which the wait for reads == 1 relies on.
    session.backend->beforeRead = [released] { released.wait(); };

    auto first = std::async(std::launch::async, [&] { return session.provider->credentials(); });
    // The second reader may start only when the first is inside the keychain read, otherwise the
    // two might not overlap.
    ASSERT_TRUE(waitUntil([&] { return session.backend->reads.load() == 1; }, 20000));
    auto second = std::async(std::launch::async, [&] { return session.provider->credentials(); });
    // The second reader is waiting for the first one's read.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();

    EXPECT_THAT(first.get(), HasTokens("a", "r"));
    EXPECT_THAT(second.get(), HasTokens("a", "r"));
    // This third read is answered from the cache, so the count below stays at one.
    EXPECT_THAT(session.provider->credentials(), HasTokens("a", "r"));
    EXPECT_EQ(session.backend->reads.load(), 1);
}

TEST(SessionTokenCache, ASignOutDuringTheFirstReadWinsOverIt)
{
    FakeKeychainSession session;
    session.provider->signIn(sessionValues("u", "a", "r"));
    const auto relaunched = session.relaunched(); // an empty cache over the stored pair
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Set after the sign-in and the relaunch, so it is the relaunched provider's first read that
    // gets held.
    session.backend->beforeRead = [released] { released.wait(); };

    auto reader = std::async(std::launch::async, [&] { return relaunched->credentials(); });
    ASSERT_TRUE(waitUntil([&] { return session.backend->reads.load() == 1; }, 20000));
    // The sign-out empties the cache at once; its keychain removal waits behind the read.
    auto signOut = std::async(std::launch::async, [&] { relaunched->signOut(); });
    // The user id goes from the settings while the sign-out is still waiting for the keychain.
    // Seeing it gone is the signal that the sign-out has taken effect for readers.
    ASSERT_TRUE(waitUntil([&] { return !relaunched->currentUserID(); }, 20000));
    // This must return although the keychain read is still held: the emptied cache is an answer in
    // itself.
    EXPECT_THAT(relaunched->credentials(), HasNoTokens());
    EXPECT_EQ(signOut.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    release.set_value();
    EXPECT_THAT(reader.get(), HasNoTokens()); // its read began before the sign-out
    signOut.get();
    // Asked again after both threads are done. A reader that put its late result into the cache
    // would bring the tokens back here.
    EXPECT_THAT(relaunched->credentials(), HasNoTokens());
    EXPECT_FALSE(session.backend->item("credentials.v1"));
}

TEST(SessionTokenCache, ReadsAfterSignInNeverTouchTheKeychainAgain)
{
    FakeKeychainSession session;
    session.provider->signIn(sessionValues("u", "a", "r"));
    for (int i = 0; i < 5; ++i)
        EXPECT_THAT(session.provider->credentials(), HasTokens("a", "r"));
    // The sign-in fills the cache and reads nothing itself, so after five reads the count is still
    // zero.
    EXPECT_EQ(session.backend->reads.load(), 0);
    // The relaunched provider has an empty cache and does ask the keychain. Its failed read is
    // cached like a missing item, so the pair that is still stored stays unseen by this provider
    // even when reads work again.
    session.backend->failReads = true;
    const auto relaunched = session.relaunched();
    EXPECT_THAT(relaunched->credentials(), HasNoTokens()); // a failed read is an answer...
    session.backend->failReads = false;
    EXPECT_THAT(relaunched->credentials(), HasNoTokens()); // ...kept for the process
}

// ---- sign-out and session numbers -----------------------------------------------------------

TEST(SessionSignOut, RemovesEveryKeyAndTheKeychainItem)
{
    FakeKeychainSession session;
    // The session id and both expiry times are set too, so the sign-out has a value to delete
    // under each of those keys.
    AccountSessionValues values = sessionValues("u", "a", "r", QStringLiteral("s"));
    values.accessTokenExpiresAt = QStringLiteral("t1");
    values.refreshTokenExpiresAt = QStringLiteral("t2");
    session.provider->signIn(values);
    // Planted by hand, because signIn puts no tokens into the settings. A copy left by other means
    // has to go at sign-out as well.
    settings().set(QStringLiteral("account.accessToken"), QStringLiteral("left-over"));

    session.provider->signOut();
    for (const char* key :
         {"account.currentUserID", "account.sessionID", "account.accessToken",
          "account.refreshToken", "account.accessTokenExpiresAt", "account.refreshTokenExpiresAt"})
        EXPECT_FALSE(settings().contains(QString::fromLatin1(key))) << key;
    EXPECT_THAT(session.provider->credentials(), HasNoTokens());
    EXPECT_EQ(session.backend->itemCount(), 0);
    EXPECT_EQ(filesContaining(QStringLiteral("left-over")), QStringList());
}

TEST(SessionNumbers, ARefreshAppliesOnlyToTheSessionItStartedFrom)
{
    FakeKeychainSession session;
    auto& provider = *session.provider;
    provider.signIn(sessionValues("u", "a1", "r1", QStringLiteral("s1")));
    // Stands for the moment a refresh request leaves. applyRefresh compares this number with the
    // current one and returns false, with nothing written, if they differ.
    const quint64 signedIn = provider.sessionNumber();

    ASSERT_TRUE(provider.applyRefresh(signedIn, sessionValues("u", "a2", "r2")));
    EXPECT_EQ(provider.sessionNumber(), signedIn) << "a refresh continues the session";
    EXPECT_THAT(provider.credentials(), HasTokens("a2", "r2"));
    // The refreshed values carry no session id, so the stored s1 stays, as it does on a sign-in
    // without one.
    EXPECT_EQ(provider.currentSessionID(), QStringLiteral("s1"));

    provider.signOut();
    EXPECT_NE(provider.sessionNumber(), signedIn);
    EXPECT_FALSE(provider.applyRefresh(signedIn, sessionValues("u", "a3", "r3")));
    EXPECT_FALSE(provider.currentUserID());
    EXPECT_THAT(provider.credentials(), HasNoTokens());
    EXPECT_EQ(session.backend->itemCount(), 0);

    // The new session does not get the old number back, so the late refresh for u cannot overwrite
    // the tokens of v.
    provider.signIn(sessionValues("v", "b1", "q1"));
    EXPECT_FALSE(provider.applyRefresh(signedIn, sessionValues("u", "a4", "r4")));
    EXPECT_EQ(provider.currentUserID(), QStringLiteral("v"));
    EXPECT_THAT(provider.credentials(), HasTokens("b1", "q1"));
    // When the number does match, a blank token is an error and not a quiet false, as on sign-in.
    EXPECT_THROW(provider.applyRefresh(provider.sessionNumber(), sessionValues("v", "", "q2")),
                 AccountSessionError);
}

TEST(SessionNumbers, ASessionReadWhileASignInIsUnderWayGetsNoTokenOfEitherUser)
{
    FakeKeychainSession session;
    auto& provider = *session.provider;
    provider.signIn(sessionValues("u", "a1", "r1"));
    // The user id and the number are taken in one call, so they belong together.
    // credentialsOfSession then gives tokens only for a number that is still valid.
    const AccountSessionIdentity before = provider.currentSession();
    ASSERT_EQ(before.userID, QStringLiteral("u"));
    ASSERT_THAT(provider.credentialsOfSession(before.number), Optional(HasTokens("a1", "r1")));

    // The next sign-in has written its user and waits for the keychain.
    std::latch writing(1);
    std::latch release(1);
    // Stops the sign-in just before its keychain write: the first latch reports that it got there,
    // the second lets it go on. Each latch counts one, so the hook serves a single write, and a
    // second one would count below zero.
    session.backend->beforeWrite = [&] {
        writing.count_down();
        release.wait();
    };
    std::thread signIn([&] { provider.signIn(sessionValues("v", "b1", "q1")); });
    writing.wait();
    // The settings already name v, but the new pair is not in place yet. Giving out a1 now would
    // join the token of u to the id of v, so neither number yields tokens.
    const AccountSessionIdentity during = provider.currentSession();
    EXPECT_EQ(during.userID, QStringLiteral("v"));
    EXPECT_EQ(provider.credentialsOfSession(during.number), std::nullopt);
    EXPECT_EQ(provider.credentialsOfSession(before.number), std::nullopt);
    // The thread is parked on this latch, so it has to be released before the join.
    release.count_down();
    signIn.join();

    const AccountSessionIdentity after = provider.currentSession();
    EXPECT_EQ(after.userID, QStringLiteral("v"));
    EXPECT_THAT(provider.credentialsOfSession(after.number), Optional(HasTokens("b1", "q1")));
    // The number read in the middle of the sign-in stays without tokens even when the sign-in is
    // complete. A caller that took it then has to ask for the session again.
    EXPECT_EQ(provider.credentialsOfSession(during.number), std::nullopt);
}

// Sign-ins of different users and sign-outs run at the same moment on several threads while
// other threads read the tokens and build request headers. Every read is one whole session (or
// none), and what is left is one whole session: the user id in the settings, the keychain item
// and the cache of a relaunched store all belong to the same sign-in. Under ThreadSanitizer any
// unguarded access on these paths fails the test.
TEST(SessionRace, SignInsAndSignOutsRacingLeaveOneWholeSession)
{
    constexpr int kRounds = 12;
    constexpr int kWriters = 6;
    constexpr int kReaders = 2;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        FakeKeychainSession session;
        const quint64 numberBefore = session.provider->sessionNumber();
        // The 6 writers and 2 readers all meet at this latch, so their work begins together and
        // overlaps as much as possible.
        std::latch start(kWriters + kReaders);
        std::atomic<bool> writing {true};
        std::atomic<int> tornReads {0};
        std::atomic<int> foreignTokens {0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                start.arrive_and_wait();
                for (int i = 0; i < 4; ++i) {
                    // Over the 6 writers with 4 steps each this makes 8 sign-outs and 16 sign-ins.
                    // Writer 0, for example, signs out at steps 0 and 3 and signs in at steps 1
                    // and 2.
                    if ((w + i) % 3 == 0) {
                        session.provider->signOut();
                    } else {
                        // The id is unique within a round, so a token can be traced to its
                        // sign-in. Writer 1 at step 0 signs in as user-1-0 with access-1-0 and
                        // refresh-1-0.
                        const QString id = QStringLiteral("%1-%2").arg(w).arg(i);
                        session.provider->signIn(sessionValues(QStringLiteral("user-") + id,
                                                               QStringLiteral("access-") + id,
                                                               QStringLiteral("refresh-") + id));
                    }
                }
            });
        }
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                // The body runs at least once for each reader, even if the writers are done before
                // it gets going.
                do {
                    const auto tokens = session.provider->credentials();
                    // A read is whole if both tokens are absent or both carry the same id. mid(7)
                    // drops "access-" and mid(8) drops "refresh-", so access-1-0 and refresh-1-0
                    // both leave 1-0.
                    const bool whole = (!tokens.accessToken && !tokens.refreshToken)
                        || (tokens.accessToken && tokens.refreshToken
                            && tokens.accessToken->mid(7) == tokens.refreshToken->mid(8));
                    if (!whole)
                        ++tornReads;
                    // The tokens handed out for a session are its user's, or there are none.
                    const AccountSessionIdentity identity = session.provider->currentSession();
                    // The session may change between the two calls. The number is then out of date
                    // and yields nothing, which is a valid outcome and is not counted.
                    if (const auto bound
                        = session.provider->credentialsOfSession(identity.number)) {
                        // mid(5) drops "user-". Without a user the owner is empty, and so is the
                        // text taken from an absent token, so the two still match.
                        const QString owner = identity.userID.value_or(QString()).mid(5);
                        if (bound->accessToken.value_or(QString()).mid(7) != owner)
                            ++foreignTokens;
                    }
                    // The request is built but not sent; adding the common headers is one more
                    // path that has to stand up to the writers.
                    HttpRequest request(
                        QUrl(QStringLiteral("https://api.velliper.example/api/asr")));
                    UsageTelemetry::shared().applyCommonHeaders(request);
                } while (writing.load());
            });
        }
        // The writers come first in the vector and are joined first. The readers loop until the
        // flag falls, so waiting for them before clearing it would never end.
        for (int w = 0; w < kWriters; ++w)
            threads[w].join();
        writing = false;
        for (size_t t = kWriters; t < threads.size(); ++t)
            threads[t].join();

        EXPECT_EQ(tornReads.load(), 0);
        EXPECT_EQ(foreignTokens.load(), 0);
        // Each of the 6 * 4 = 24 steps raises the number by exactly one, whether it signs in or
        // out and whatever order the threads ran in.
        EXPECT_EQ(session.provider->sessionNumber(), numberBefore + kWriters * 4);
        const auto user = session.provider->currentUserID();
        const auto live = session.provider->credentials();
        const auto relaunched = session.relaunched();
        // Which step came last is up to the scheduler, so a signed-in and a signed-out ending are
        // both right. What counts is that the user id, the cache and the keychain tell the same
        // story.
        if (user) {
            const QString id = user->mid(5);
            EXPECT_THAT(live,
                        HasTokens(QStringLiteral("access-") + id, QStringLiteral("refresh-") + id));
            EXPECT_THAT(relaunched->credentials(),
                        HasTokens(QStringLiteral("access-") + id, QStringLiteral("refresh-") + id));
        } else {
            EXPECT_THAT(live, HasNoTokens());
            EXPECT_THAT(relaunched->credentials(), HasNoTokens());
            EXPECT_EQ(session.backend->itemCount(), 0);
        }
        // The settings outlive this session object, so the user is signed out before the next
        // round begins.
        session.provider->signOut();
    }
}

TEST(SessionCredentialsSource, TheSharedStoreGivesTheCommonHeadersTheirBearerToken)
{
    FakeKeychainSession session;
    AppGroupAccountSessionProvider::setShared(session.provider);
    session.provider->signIn(sessionValues("u", "header-access", "header-refresh"));
    // The pointers are compared, so the source has to be this very provider and not merely one
    // with equal tokens.
    EXPECT_EQ(AccountCredentialsSource::shared().get(), session.provider.get());

    HttpRequest request(QUrl(QStringLiteral("https://api.velliper.example/api/process-text")));
    UsageTelemetry::shared().applyCommonHeaders(request);
    EXPECT_EQ(request.header(QStringLiteral("Authorization")),
              QStringLiteral("Bearer header-access"));

    session.provider->signOut();
    // Takes a new request with the same address, because the first one still carries the header it
    // was given while signed in.
    HttpRequest signedOut(request.url);
    UsageTelemetry::shared().applyCommonHeaders(signedOut);
    EXPECT_FALSE(signedOut.header(QStringLiteral("Authorization")));
}

// Whatever asks first, a program with the account area reads tokens from the shared session
// store; an installed source wins until it is removed.
TEST(SessionCredentialsSource, TheSharedStoreIsTheSourceUnlessAnotherIsInstalled)
{
    FakeKeychainSession session;
    session.provider->signIn(sessionValues("u", "stored-access", "stored-refresh"));
    // The relaunched provider has not read its tokens yet, so the answer below has to be loaded
    // through the shared source.
    AppGroupAccountSessionProvider::setShared(session.relaunched()); // as a fresh process makes it

    const auto first = AccountCredentialsSource::shared();
    EXPECT_EQ(first.get(), AppGroupAccountSessionProvider::shared().get());
    EXPECT_THAT(first->credentials(), HasTokens("stored-access", "stored-refresh"));

    // Returns no tokens, since the case only asks which object shared() hands out.
    class Installed final : public AccountCredentialsSource
    {
    public:
        AccountCredentialSnapshot credentials() override { return {}; }
    };
    const auto installed = std::make_shared<Installed>();
    AccountCredentialsSource::setShared(installed);
    EXPECT_EQ(AccountCredentialsSource::shared(), installed);
    // A null pointer removes the installed source, and shared() falls back to the session store.
    // It also keeps the local class from staying in place for later cases in the process.
    AccountCredentialsSource::setShared(nullptr);
    EXPECT_EQ(AccountCredentialsSource::shared().get(),
              AppGroupAccountSessionProvider::shared().get());
}

// ---- the real Secret Service ----------------------------------------------------------------

TEST(SessionWithSecretService, TokensLiveInTheKeyringAndNowhereElse)
{
    REQUIRE_SECRET_SERVICE();
    // Item names of its own keep this case away from the fixed names that the process-wide store
    // uses.
    auto keychain = std::make_shared<AccountTokenKeychainStore>(
        std::make_shared<SecretServiceBackend>(), uniqueKeychainNames());
    AppGroupAccountSessionProvider provider(settings(), keychain);
    provider.signIn(sessionValues("ring-user", "ring-access-51", "ring-refresh-52"));

    // Works on the same settings and keychain but starts with an empty cache, so the pair it
    // returns was read from the keyring.
    AppGroupAccountSessionProvider relaunched(settings(), keychain);
    EXPECT_THAT(relaunched.credentials(), HasTokens("ring-access-51", "ring-refresh-52"));
    // The flush comes before the search so that a token waiting in the settings object would be on
    // disk and be found.
    settings().synchronize();
    EXPECT_EQ(filesContaining(QStringLiteral("ring-access-51")), QStringList());
    EXPECT_EQ(filesContaining(QStringLiteral("ring-refresh-52")), QStringList());

    relaunched.signOut();
    EXPECT_FALSE(keychain->credentials());
    // The provider that signed out would answer from its own emptied cache, so a new one is needed
    // to show that nothing is left to load.
    AppGroupAccountSessionProvider afterSignOut(settings(), keychain);
    EXPECT_THAT(afterSignOut.credentials(), HasNoTokens());
}

} // namespace

#include "PcmTestSignals.h"
#include "StreamTestSupport.h"
#include "account/SecretServiceBackend.h"
#include "speech/ASRStreamingSession.h"
#include "support/AccountTestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<AccountTokenKeychainStore> keychainNamed(const QString& service)
{
    AccountTokenKeychainStore::Names names;
    names.service = service;
    return std::make_shared<AccountTokenKeychainStore>(std::make_shared<SecretServiceBackend>(),
                                                       names);
}

} // namespace

// An earlier run of the program: signs in and leaves the session on disk (settings file and
// keyring item under the service name given).
VELLIPER_CHILD_MAIN(signInOnDisk)
{
    AppGroupAccountSessionProvider provider(UserDefaults::appGroupOrStandard(),
                                            keychainNamed(arguments.value(0)));
    provider.signIn(sessionValues(u"user-on-disk"_s, u"access-on-disk"_s, u"refresh-on-disk"_s));
    UserDefaults::appGroupOrStandard().synchronize();
    return 0;
}

// A fresh process of a signed-in user whose first network use is a stream: nothing has made the
// account's session store yet, and the handshake still carries the user's token.
TEST(SignedInFirstStream, TheFirstStreamOfAFreshProcessCarriesTheStoredToken)
{
    REQUIRE_SECRET_SERVICE();
    const QString service = uniqueKeychainNames().service;
    const auto child = startChild(u"signInOnDisk"_s, {service});
    ASSERT_TRUE(child->waitForFinished(60000));
    ASSERT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();

    // The keyring this process is configured with; nothing of the account area has run.
    AccountTokenKeychainStore::setShared(keychainNamed(service));

    StandInService standIn;
    serve(standIn, {greets(), answersFinish()});
    auto provider = makeStreamingRequestProvider(u"9B6F4C2E-1111-4222-8333-944455556666"_s,
                                                 u"writtenCleanup"_s, streamBaseURL(standIn));
    ASRStreamingSession session(ASRRealtimeTrimConfig::voicePipeline(), *provider,
                                {.open = 2s, .ready = 2s, .final = 4s});
    session.appendPCM(tonePcm(1600, 9000, 300));
    EXPECT_EQ(session.finish().text, u"你好"_s);
    EXPECT_EQ(standIn.webSocketConnections().value(0).header("Authorization"),
              QByteArray("Bearer access-on-disk"));

    AccountTokenKeychainStore::shared()->removeCredentials();
}

// The stand-in's fixed answers, for running the application by hand, as our real account client
// reads them: the test account signs in by password and by code, with either identifier, and
// nothing else gets in.
#include "support/StandInFixedAnswers.h"

#include "AccountAPIClientTestSupport.h"
#include "account/AccountAPIError.h"

#include <gtest/gtest.h>

namespace velliper::test {
namespace {

// The text must end in a zero character: without a length, fromUtf16 reads up to the first one.
QString str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

TEST(StandInFixedAnswers, TheTestAccountSignsInByPasswordAndByCode)
{
    AccountService account;
    // The answers are in place before the client sends its first request.
    scriptFixedAnswers(account.service());
    AccountAPIClient client = account.client();

    for (const QString& identifier :
         {str(StandInTestAccount::kPhone), str(StandInTestAccount::kEmail)}) {
        SCOPED_TRACE(identifier.toStdString());
        const AccountLookupResponse lookup = client.lookupAccount(identifier);
        EXPECT_TRUE(lookup.exists);
        EXPECT_EQ(lookup.nextStep, QStringLiteral("login_with_password"));
        const AccountSignInResult result
            = client.passwordLogin(identifier, str(StandInTestAccount::kPassword));
        // Fatal, because the next line dereferences the profile; a missing one ends the whole
        // test, so the code sign-ins below are not tried either.
        ASSERT_TRUE(result.profile);
        EXPECT_EQ(result.profile->userID, str(StandInTestAccount::kUserID));
    }

    client.sendSmsCode(str(StandInTestAccount::kPhone));
    EXPECT_TRUE(
        client.verifyCode(str(StandInTestAccount::kPhone), str(StandInTestAccount::kCode)).profile);
    client.sendEmailCode(str(StandInTestAccount::kEmail));
    EXPECT_TRUE(
        client.verifyEmailCode(str(StandInTestAccount::kEmail), str(StandInTestAccount::kCode))
            .profile);
    EXPECT_EQ(account.session.provider->currentUserID(), str(StandInTestAccount::kUserID));
}

TEST(StandInFixedAnswers, WrongSecretsAndOtherAccountsAreRefused)
{
    AccountService account;
    scriptFixedAnswers(account.service());
    AccountAPIClient client = account.client();

    // Looking up an unknown number is no error: the answer sends it to registration, and only the
    // sign-in attempts below must throw.
    EXPECT_EQ(client.lookupAccount(QStringLiteral("13900000000")).nextStep,
              QStringLiteral("register_with_code"));
    // Each row gets one thing wrong, so the refusal can be pinned on it: the known phone with
    // password "x", an unknown number with the right password, the known phone with code 000000.
    // The lambdas hold the client by reference and run only inside this test.
    const struct
    {
        const char* name;
        std::function<void()> attempt;
        QString message;
    } cases[] = {
        {"wrong password",
         [&] { client.passwordLogin(str(StandInTestAccount::kPhone), QStringLiteral("x")); },
         QStringLiteral("账号或密码错误")},
        {"other account",
         [&] {
             client.passwordLogin(QStringLiteral("13900000000"),
                                  str(StandInTestAccount::kPassword));
         },
         QStringLiteral("账号或密码错误")},
        {"wrong code",
         [&] { client.verifyCode(str(StandInTestAccount::kPhone), QStringLiteral("000000")); },
         QStringLiteral("验证码错误")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.attempt();
            // Reached only when the attempt returned without throwing; it is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "signed in";
        } catch (const AccountAPIError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // Checked after all three attempts, so a user ID stored by any of them and left in the session
    // would show here.
    EXPECT_FALSE(account.session.provider->currentUserID());
}

} // namespace
} // namespace velliper::test

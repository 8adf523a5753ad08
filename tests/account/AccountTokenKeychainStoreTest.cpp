/*
 * Checks how a pair of account tokens is kept as one keychain item: its JSON form, the move from
 * two older items with one token each, and what callers see when the keychain fails. The cases on
 * the real keyring share a SecretServiceBackend with the store, so they can plant and read items
 * behind its back. Their store is built in SetUp with item names of its own and emptied in
 * TearDown, which keeps the item counts free of anything another run left. The failure cases use
 * an in-memory backend and the store's default names, so there items are addressed by literal
 * account names.
 */
#include "account/AccountTokenKeychainStore.h"

#include "account/SecretServiceBackend.h"
#include "support/AccountTestSupport.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

using namespace velliper;
using namespace velliper::test;
using Credentials = AccountTokenKeychainStore::Credentials;

namespace {

// ---- the item's record ------------------------------------------------------------------------

TEST(KeychainRecord, CountsOnlyWithTwoNonEmptyStrings)
{
    const Credentials pair {QStringLiteral("a-1"), QStringLiteral("r-1")};
    // The comparison is on exact bytes, so key order and the lack of spaces belong to the stored
    // form. Decoding is looser: it takes the keys in any order and ignores unknown ones.
    EXPECT_EQ(pair.encoded(), QByteArray(R"({"accessToken":"a-1","refreshToken":"r-1"})"));
    EXPECT_EQ(Credentials::decode(pair.encoded()), pair);
    EXPECT_EQ(Credentials::decode(R"({"refreshToken":"r","accessToken":"a","other":1})"),
              (Credentials {"a", "r"}));

    // A missing key, an empty string, null, a number, an array instead of an object, plain text
    // and no bytes at all must each give no pair.
    for (const char* unusable :
         {R"({"accessToken":"a"})", R"({"accessToken":"a","refreshToken":""})",
          R"({"accessToken":"","refreshToken":"r"})", R"({"accessToken":"a","refreshToken":null})",
          R"({"accessToken":1,"refreshToken":"r"})", R"(["a","r"])", "not json", ""}) {
        SCOPED_TRACE(unusable);
        EXPECT_FALSE(Credentials::decode(QByteArray(unusable)));
    }
}

// ---- the real Secret Service ------------------------------------------------------------------

// A store over the session's keyring with item names of this case only.
class SecretServiceKeychain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_SECRET_SERVICE();
        store = std::make_unique<AccountTokenKeychainStore>(backend, uniqueKeychainNames());
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped before the store was made, so the pointer can be
        // null here.
        if (store)
            store->removeCredentials();
    }

    const AccountTokenKeychainStore::Names& names() const { return store->names(); }
    std::optional<QByteArray> item(const QString& account)
    {
        // Goes past the store, so a check sees the stored bytes and not what the store makes of
        // them.
        return backend->read(names().service, account);
    }
    void putLegacy(const QString& account, const QByteArray& token)
    {
        ASSERT_TRUE(backend->write(names().service, account, token, QStringLiteral("legacy")));
    }

    // How many items of this case's service and `account` the keyring holds.
    int itemCount(const QString& account)
    {
        // Zeroing the schema ends its attribute list after the two entries set below, because
        // libsecret stops at the first null name.
        SecretSchema schema {};
        schema.name = SecretServiceBackend::kSchemaName;
        // With this flag libsecret matches the schema name as well, so it has to be the name the
        // backend writes under.
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The table holds bare pointers into these arrays and frees nothing, so both must live
        // until the search is done.
        const QByteArray service = names().service.toUtf8();
        const QByteArray accountBytes = account.toUtf8();
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"),
                            const_cast<char*>(service.constData()));
        g_hash_table_insert(attributes, const_cast<char*>("account"),
                            const_cast<char*>(accountBytes.constData()));
        GError* error = nullptr;
        // Without SECRET_SEARCH_ALL the search returns only the first match, and a duplicate item
        // would go unnoticed.
        GList* found
            = secret_password_searchv_sync(&schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            // No expected count is negative, so the caller's comparison fails too.
            return -1;
        }
        const int count = int(g_list_length(found));
        // Frees the list nodes and drops the reference held on each item.
        g_list_free_full(found, g_object_unref);
        return count;
    }

    std::shared_ptr<SecretServiceBackend> backend = std::make_shared<SecretServiceBackend>();
    std::unique_ptr<AccountTokenKeychainStore> store;
};

TEST_F(SecretServiceKeychain, WritingAddsOneItemAndWritingAgainUpdatesIt)
{
    EXPECT_FALSE(store->credentials());
    ASSERT_TRUE(store->setCredentials({"access-1", "refresh-1"}));
    EXPECT_EQ(store->credentials(), (Credentials {"access-1", "refresh-1"}));
    ASSERT_TRUE(store->setCredentials({"access-2", "refresh-2"}));
    EXPECT_EQ(store->credentials(), (Credentials {"access-2", "refresh-2"}));
    // The second write has to land on the same item: two pairs written, one item left.
    EXPECT_EQ(itemCount(names().credentialsAccount), 1);
    EXPECT_EQ(item(names().credentialsAccount),
              QByteArray(R"({"accessToken":"access-2","refreshToken":"refresh-2"})"));
}

TEST_F(SecretServiceKeychain, AnOlderPairIsMovedOverTrimmed)
{
    putLegacy(names().legacyAccessTokenAccount, " old-access\n");
    putLegacy(names().legacyRefreshTokenAccount, "\told-refresh \n");

    // This read does the move: it returns the trimmed pair, stores it as the single current item
    // and removes the two older ones.
    EXPECT_EQ(store->credentials(), (Credentials {"old-access", "old-refresh"}));
    // An absent item becomes empty bytes, which decode refuses, so the check fails without
    // touching an empty optional.
    EXPECT_EQ(Credentials::decode(item(names().credentialsAccount).value_or(QByteArray())),
              (Credentials {"old-access", "old-refresh"}));
    EXPECT_FALSE(item(names().legacyAccessTokenAccount));
    EXPECT_FALSE(item(names().legacyRefreshTokenAccount));
}

TEST_F(SecretServiceKeychain, AnIncompleteCurrentItemIsReplacedByTheOlderPair)
{
    // setValue stores raw bytes, which lets the case plant a record that decode refuses. The store
    // then treats it as no current item and turns to the older pair.
    ASSERT_TRUE(store->setValue(R"({"accessToken":"current"})", names().credentialsAccount));
    putLegacy(names().legacyAccessTokenAccount, "old-access");
    putLegacy(names().legacyRefreshTokenAccount, "old-refresh");

    EXPECT_EQ(store->credentials(), (Credentials {"old-access", "old-refresh"}));
    EXPECT_EQ(itemCount(names().credentialsAccount), 1);
    EXPECT_EQ(Credentials::decode(item(names().credentialsAccount).value_or(QByteArray())),
              (Credentials {"old-access", "old-refresh"}));
}

TEST_F(SecretServiceKeychain, HalfAnOlderPairIsNoCredentialsAndStaysWhereItIs)
{
    // Only the access token is planted. The read must neither build a current item from it nor
    // delete it.
    putLegacy(names().legacyAccessTokenAccount, "old-access");
    EXPECT_FALSE(store->credentials());
    EXPECT_EQ(item(names().legacyAccessTokenAccount), QByteArray("old-access"));
    EXPECT_FALSE(item(names().credentialsAccount));
}

TEST_F(SecretServiceKeychain, RemovingDeletesTheCurrentAndTheOlderItems)
{
    ASSERT_TRUE(store->setCredentials({"access", "refresh"}));
    putLegacy(names().legacyAccessTokenAccount, "old-access");
    putLegacy(names().legacyRefreshTokenAccount, "old-refresh");

    store->removeCredentials();
    // Had an older pair survived the removal, this read would move it over and bring the tokens
    // back.
    EXPECT_FALSE(store->credentials());
    for (const QString& account : {names().credentialsAccount, names().legacyAccessTokenAccount,
                                   names().legacyRefreshTokenAccount})
        EXPECT_EQ(itemCount(account), 0) << qPrintable(account);
}

TEST(KeychainNames, TheProcessWideStoreUsesTheFixedItemNames)
{
    // Stored tokens are found by these strings, so a changed name would leave existing items
    // unread.
    const auto& names = AccountTokenKeychainStore::shared()->names();
    EXPECT_EQ(names.service, QStringLiteral("com.velliper.account-session"));
    EXPECT_EQ(names.credentialsAccount, QStringLiteral("credentials.v1"));
    EXPECT_EQ(names.legacyAccessTokenAccount, QStringLiteral("account.accessToken"));
    EXPECT_EQ(names.legacyRefreshTokenAccount, QStringLiteral("account.refreshToken"));
}

// ---- failures, with a keychain that fails on demand -------------------------------------------

TEST(KeychainFailures, AMigrationWhoseWriteFailsStillAnswersAndKeepsTheOlderItems)
{
    auto backend = std::make_shared<InMemorySecretBackend>();
    AccountTokenKeychainStore store(backend);
    backend->put(QStringLiteral("account.accessToken"), "old-access");
    backend->put(QStringLiteral("account.refreshToken"), "old-refresh");
    backend->failWrites = true;

    // The pair comes from the older items although the new one could not be written. They must
    // stay, being the only stored copy.
    EXPECT_EQ(store.credentials(), (Credentials {"old-access", "old-refresh"}));
    EXPECT_TRUE(backend->item(QStringLiteral("account.accessToken")));
    EXPECT_TRUE(backend->item(QStringLiteral("account.refreshToken")));
    EXPECT_FALSE(backend->item(QStringLiteral("credentials.v1")));
}

TEST(KeychainFailures, ReadFailuresAndUndecodableItemsReadAsNoItem)
{
    auto backend = std::make_shared<InMemorySecretBackend>();
    AccountTokenKeychainStore store(backend);
    ASSERT_TRUE(store.setCredentials({"a", "r"}));
    // The item is intact; the failed read alone makes the answer empty, just as if nothing were
    // stored.
    backend->failReads = true;
    EXPECT_FALSE(store.credentials());

    backend->failReads = false;
    // This read succeeds but its bytes are neither valid UTF-8 nor JSON, so it is decoding that
    // fails.
    backend->put(QStringLiteral("credentials.v1"), "\xff\xfe garbage");
    EXPECT_FALSE(store.credentials());
    // Not deleted: the next successful write replaces it.
    EXPECT_TRUE(backend->item(QStringLiteral("credentials.v1")));
    ASSERT_TRUE(store.setCredentials({"a2", "r2"}));
    EXPECT_EQ(store.credentials(), (Credentials {"a2", "r2"}));

    // A failed write shows in the return value, so a caller has to look at it.
    backend->failWrites = true;
    EXPECT_FALSE(store.setCredentials({"a3", "r3"}));
}

} // namespace

// The desktop address book of the test session (Evolution Data Server, started by D-Bus
// activation). These cases share the session's one address book, so they run alone and empty the
// built-in book first.
#include "MemoryTestSupport.h"
#include "foundation/UniqueHandle.h"
#include "memories/MemoryContactSettings.h"
#include "memories/MemoryContactSnapshotStore.h"
#include "platform/eds/EdsContactSource.h"

#include <gtest/gtest.h>
#include <libebook/libebook.h>
#include <memory>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Store = MemoryContactSnapshotStore;

namespace {

// UniqueHandle takes a deleter that is called with the pointer alone, so this wraps the
// two-argument g_slist_free_full, which frees the strings as well as the list nodes.
void freeStrings(GSList* list)
{
    g_slist_free_full(list, g_free);
}

// The built-in address book, opened by the test itself to arrange contacts.
class BuiltInBook
{
public:
    // Throws when either step fails, so a BuiltInBook that exists has both a registry and an open
    // client. The registry must come first, because the source is looked up in it.
    BuiltInBook()
    {
        GError* error = nullptr;
        m_registry.reset(e_source_registry_new_sync(nullptr, &error));
        if (!m_registry)
            throw std::runtime_error(error ? error->message : "no registry");
        // The lookup hands back a reference of its own, so the handle has to drop it when the
        // constructor ends.
        UniqueHandle<ESource, g_object_unref> source(
            e_source_registry_ref_builtin_address_book(m_registry.get()));
        m_client.reset(e_book_client_connect_sync(source.get(), guint32(-1), nullptr, &error));
        if (!m_client)
            throw std::runtime_error(error ? error->message : "no book");
    }

    // An ASSERT macro leaves only the function it stands in, which must return void. A failure
    // here is recorded, but control goes back to the caller.
    void clear()
    {
        GSList* found = nullptr;
        ASSERT_TRUE(e_book_client_get_contacts_uids_sync(client(), "", &found, nullptr, nullptr));
        const UniqueHandle<GSList, freeStrings> uids(found);
        // GLib represents an empty list as a null pointer, so a book without contacts skips the
        // removal.
        if (uids) {
            ASSERT_TRUE(
                e_book_client_remove_contacts_sync(client(), uids.get(), 0, nullptr, nullptr));
        }
    }

    // Stores one vCard under the UID written in it, which the cases later compare with the
    // identifier they read back. The uid string the call returns belongs to the caller.
    void add(const QByteArray& vcard)
    {
        UniqueHandle<EContact, g_object_unref> contact(e_contact_new_from_vcard(vcard.constData()));
        gchar* uid = nullptr;
        ASSERT_TRUE(
            e_book_client_add_contact_sync(client(), contact.get(), 0, &uid, nullptr, nullptr));
        g_free(uid);
    }

private:
    EBookClient* client() { return E_BOOK_CLIENT(m_client.get()); }

    // Members are destroyed in reverse order, so the client is released before the registry it was
    // opened through.
    UniqueHandle<ESourceRegistry, g_object_unref> m_registry;
    UniqueHandle<EClient, g_object_unref> m_client;
};

class EdsContactsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
            << "run inside tools/test-session";
        book = std::make_unique<BuiltInBook>();
        // Clearing before each case rather than after it also removes what an aborted earlier run
        // left behind. The last case's contacts stay in the book.
        book->clear();
    }
    std::unique_ptr<BuiltInBook> book;
};

TEST_F(EdsContactsTest, ReadsNamesPhonesAndMails)
{
    book->add("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:eds-zhang\r\nN:张;三;;;\r\nFN:张三\r\n"
              "TEL;TYPE=CELL:138 000 222\r\nTEL:139 000 333\r\nEMAIL:z@example.com\r\n"
              "NICKNAME:老张\r\nORG:示例公司\r\nEND:VCARD");
    // This card has no N property, so its FN has to supply the given name.
    book->add("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:eds-desk\r\nFN:Front Desk\r\n"
              "TEL:+1 555 0100\r\nEND:VCARD");
    auto contacts = EdsContactSource().fetchContacts();
    // Sorting by identifier makes the indexes below independent of the order the book returns:
    // "eds-desk" comes before "eds-zhang".
    std::sort(contacts.begin(), contacts.end(),
              [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].identifier, u"eds-desk"_s);
    EXPECT_EQ(contacts[0].givenName, u"Front Desk"_s) << "the formatted name stands in";
    EXPECT_EQ(contacts[1].identifier, u"eds-zhang"_s);
    EXPECT_EQ(contacts[1].familyName, u"张"_s);
    EXPECT_EQ(contacts[1].givenName, u"三"_s);
    EXPECT_EQ(contacts[1].nickname, u"老张"_s);
    EXPECT_EQ(contacts[1].organizationName, u"示例公司"_s);
    EXPECT_EQ(contacts[1].phoneNumbers, (QStringList {u"138 000 222"_s, u"139 000 333"_s}));
    EXPECT_EQ(contacts[1].emailAddresses, QStringList {u"z@example.com"_s});
}

TEST_F(EdsContactsTest, RefreshWithoutAPickedFileReadsTheAddressBook)
{
    book->add("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:eds-li\r\nN:李;四;;;\r\nTEL:100\r\nEND:VCARD");
    MemoryContactSettings::setEnabled(true);
    MemoryContactSettings::recordAccessChoice(true);
    // The result counts contacts, not snapshots. The one contact 李四 gives success(1) but two
    // snapshots, one for each order of the name: 李四 and 四 李.
    EXPECT_EQ(Store::refreshFromSystemIfEnabled(), Store::ContactRefreshResult::success(1));
    const auto snapshots = Store::snapshotsForVoicePipeline();
    ASSERT_EQ(snapshots.size(), 2u);
    // The snapshot identifier is the contact's UID and the name joined by a bar.
    EXPECT_EQ(snapshots[0],
              (FavoriteShortcutContactSnapshot {u"eds-li|李四"_s, u"李四"_s, {u"100"_s}, {}}));
    EXPECT_EQ(snapshots[1].name, u"四 李"_s);
}

} // namespace

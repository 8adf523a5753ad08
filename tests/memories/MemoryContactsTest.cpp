/*
 * Follows contacts from vCard text to the stored snapshot that supplies names to the voice
 * pipeline. The first tests parse fixture files, the next ones turn contacts into name forms and
 * ids, and the fixture class runs whole refreshes and looks at their result, the snapshot and the
 * status keys. A refresh depends on the switch, the recorded consent and a readable file, and the
 * tests break these one at a time to see what is kept and what is cleared. The last test covers
 * how the consent itself is asked for and remembered.
 */
#include "MemoryTestSupport.h"
#include "memories/MemoryContactKeys.h"
#include "memories/MemoryContactSettings.h"
#include "memories/MemoryContactSnapshotStore.h"
#include "platform/UserDefaults.h"
#include "platform/VCardContactSource.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Store = MemoryContactSnapshotStore;
using Result = Store::ContactRefreshResult;

namespace {

QString fixture(const QString& name)
{
    return QStringLiteral(VELLIPER_MEMORIES_FIXTURES) + u'/' + name;
}

std::vector<AddressBookContact> parsedFixture(const QString& name)
{
    return VCardContactSource(fixture(name)).fetchContacts();
}

// Takes the family name before the given name, while the struct is filled with the given name
// first; the initialiser swaps them. The order matters because both are strings and a mix-up would
// compile.
AddressBookContact person(QString id, QString family, QString given, QStringList phones,
                          QStringList emails = {}, QString nickname = {}, QString org = {},
                          QString middle = {})
{
    return {std::move(id),       std::move(given), std::move(family), std::move(middle),
            std::move(nickname), std::move(org),   std::move(phones), std::move(emails)};
}

TEST(VCardContactSourceTest, FoldedLinesRepeatedPropertiesAndEscapes)
{
    const auto contacts = parsedFixture(u"folded-and-repeated.vcf"_s);
    ASSERT_EQ(contacts.size(), 2u);
    // Repeated properties are collected in order and keep their inner spaces. The comma in the
    // organisation is part of its text and does not split it.
    EXPECT_EQ(contacts[0],
              person(u"contact-1"_s, u"张"_s, u"三"_s,
                     {u"138 000 222"_s, u"139 000 333"_s, u"+86 10 1234"_s},
                     {u"zhang@example.com"_s, u"z@work.cn"_s}, u"老张"_s, u"示例公司, 北京"_s));
    // The fold splits a character's UTF-8 bytes.
    EXPECT_EQ(contacts[1], person(u"contact-2"_s, u"欧阳"_s, u"修"_s, {u"+86 137 0000 0000"_s}));
}

TEST(VCardContactSourceTest, QuotedPrintableWithSoftBreaksAndCharsets)
{
    const auto contacts = parsedFixture(u"v21-quoted-printable.vcf"_s);
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0], person(u"qp-1"_s, u"李"_s, u"四"_s, {u"137 1111 2222"_s}));
    EXPECT_EQ(contacts[1], person(u"qp-2"_s, u"Müller"_s, u"Jürgen"_s, {}, {u"jm@example.de"_s}));
    // A card with neither phone nor mail is still returned here; such contacts are dropped later,
    // when snapshots are made.
    EXPECT_EQ(contacts[2], person(u"qp-3"_s, u"Nobody"_s, u"No"_s, {}));
}

TEST(VCardContactSourceTest, InvalidUtf8BecomesReplacementCharacters)
{
    const auto contacts = parsedFixture(u"invalid-utf8.vcf"_s);
    ASSERT_EQ(contacts.size(), 1u);
    // Bytes that are not valid UTF-8 turn into U+FFFD, and the rest of the card stays usable, as
    // the given name shows.
    EXPECT_EQ(contacts[0].familyName, u"\uFFFD\uFFFD"_s);
    EXPECT_EQ(contacts[0].givenName, u"Ann"_s);
}

TEST(VCardContactSourceTest, FormattedNameOnlyAndDerivedIdentifiers)
{
    const auto contacts = parsedFixture(u"fn-only-v4.vcf"_s);
    ASSERT_EQ(contacts.size(), 2u);
    // With only a formatted name to go by, the whole of it becomes the given name.
    EXPECT_EQ(contacts[0].givenName, u"前台"_s);
    EXPECT_EQ(contacts[0].phoneNumbers, QStringList {u"+1-555-0100"_s});
    EXPECT_TRUE(contacts[0].identifier.startsWith(u"vcard-"_s));
    // Refreshes compare contact ids to count new contacts, so a derived id that changed between
    // two parses would make an old contact look new.
    EXPECT_EQ(parsedFixture(u"fn-only-v4.vcf"_s)[0].identifier, contacts[0].identifier)
        << "stable while the card is unchanged";
    EXPECT_EQ(contacts[1].identifier, u"nameless"_s);
}

TEST(VCardContactSourceTest, UnreadableFileThrows)
{
    try {
        VCardContactSource(currentHome() + u"/missing.vcf"_s).fetchContacts();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 260);
    }
    // Data without any card is an empty result and not an error; the exception above comes from
    // the file that cannot be read.
    EXPECT_TRUE(VCardContactSource::parse("not a vcard at all").empty());
}

TEST(ContactSnapshotsTest, NameForms)
{
    struct Case
    {
        AddressBookContact contact;
        QStringList names;
    };
    // The forms come in a fixed order: family, middle and given name joined without spaces, the
    // same parts in reverse with spaces, the nickname, the organisation. Texts are trimmed and
    // repeats dropped, so the third case, with 王 as both family name and nickname, yields one
    // name. A contact without any of these yields none.
    const Case cases[] = {
        {person(u"1"_s, u"张"_s, u"三"_s, {u"1"_s}), {u"张三"_s, u"三 张"_s}},
        {person(u"2"_s, u"Smith"_s, u"John"_s, {u"1"_s}, {}, u" JohnSmith "_s, u"ACME"_s, u"Q"_s),
         {u"SmithQJohn"_s, u"John Q Smith"_s, u"JohnSmith"_s, u"ACME"_s}},
        {person(u"3"_s, u" 王 "_s, QString(), {u"1"_s}, {}, u"王"_s), {u"王"_s}},
        {person(u"4"_s, QString(), QString(), {u"1"_s}, {}, QString(), u"示例公司"_s),
         {u"示例公司"_s}},
        {person(u"5"_s, QString(), QString(), {u"1"_s}), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Store::displayNames(c.contact), c.names) << c.contact.identifier.toStdString();
}

TEST(ContactSnapshotsTest, OneSnapshotPerNameFormOfContactsWithAPhoneOrMail)
{
    // C1 has two name forms and gives two snapshots. C2 has no phone or mail and C3 has no name,
    // so neither gives any. The last contact has only a family name and gives one, which makes
    // three.
    const auto snapshots = Store::snapshotsFor(
        {person(u"C1"_s, u"张"_s, u"三"_s, {u"138"_s}, {u"z@x.cn"_s}),
         person(u"C2"_s, u"李"_s, u"四"_s, {}), person(u"C3"_s, QString(), QString(), {u"1"_s}),
         person(u"a|b"_s, u"王"_s, QString(), {}, {u"w@x.cn"_s})});
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(
        snapshots[0],
        (FavoriteShortcutContactSnapshot {u"C1|张三"_s, u"张三"_s, {u"138"_s}, {u"z@x.cn"_s}}));
    EXPECT_EQ(snapshots[1].id, u"C1|三 张"_s);
    // A snapshot id is the contact id, a bar and the name. A bar inside the contact id is written
    // as %7C, so the first bar is always the separator.
    EXPECT_EQ(snapshots[2].id, u"a%7Cb|王"_s);
    EXPECT_EQ(Store::contactIDs(snapshots), (QSet<QString> {u"C1"_s, u"a%7Cb"_s}));
    // The percent sign is escaped as well; otherwise the ids a|b and a%7Cb would both become
    // a%7Cb.
    EXPECT_EQ(Store::barFreeIdentifier(u"50%|x"_s), u"50%25%7Cx"_s);
}

TEST(ContactSnapshotsTest, ContactIDsSplitAtTheFirstBar)
{
    const auto snapshot = [](const QString& id) {
        return FavoriteShortcutContactSnapshot {id, u"n"_s, {}, {}};
    };
    // The two C1 entries fall together. An id with nothing before its bar yields the text after
    // it, and one without a bar counts whole, so four snapshots give three ids.
    EXPECT_EQ(Store::contactIDs({snapshot(u"C1|张三"_s), snapshot(u"C1|三 张"_s),
                                 snapshot(u"|李四"_s), snapshot(u"plain"_s)}),
              (QSet<QString> {u"C1"_s, u"李四"_s, u"plain"_s}));
}

TEST(ContactSnapshotsTest, TextThatCannotTravelIsSanitisedBeforeStoring)
{
    // Half of a surrogate pair has no UTF-8 form. The name gets a lone high half and the phone
    // number a lone low half, and both are expected to come back as U+FFFD with the text around
    // them intact.
    const QString lone = QString(QChar(0xD800)) + u"张"_s;
    const auto data
        = Store::encodeSnapshots({{u"C|"_s + lone, lone, {u"1"_s + QChar(0xDC00)}, {}}});
    ASSERT_TRUE(data);
    const QJsonArray array = QJsonDocument::fromJson(*data).array();
    ASSERT_EQ(array.size(), 1);
    EXPECT_EQ(array[0].toObject().value(u"name"_s).toString(), u"\uFFFD张"_s);
    EXPECT_EQ(array[0].toObject().value(u"phoneNumbers"_s).toArray()[0].toString(), u"1\uFFFD"_s);
}

// The refresh against vCard files: the user's consent, the stored snapshot and its status keys.
class ContactRefreshTest : public ::testing::Test
{
protected:
    static UserDefaults& suite() { return MemoryContactSettings::defaults(); }
    static bool has(const QString& key) { return suite().contains(key); }
    // An absent key reads as an empty string, so tests for absence ask has() instead.
    static QString lastError()
    {
        return suite().string(MemoryContactKeys::lastError.key()).value_or(QString());
    }

    // Sets everything a refresh asks for: the switch, a positive consent and the source file.
    // Tests then take one of these away.
    static void useFile(const QString& path)
    {
        MemoryContactSettings::setEnabled(true);
        MemoryContactSettings::recordAccessChoice(true);
        MemoryContactSettings::setVCardFilePath(path);
    }

    // Goes through the reader that the voice pipeline uses, so the switch applies here, unlike in
    // has(), which looks at the stored key.
    static QStringList names()
    {
        QStringList result;
        for (const auto& snapshot : Store::snapshotsForVoicePipeline())
            result.append(snapshot.name);
        return result;
    }
};

// Consent and file are in place and the switch is left untouched, so the test also relies on it
// being off by default. The result is a success with no new contacts and not an error.
TEST_F(ContactRefreshTest, SwitchedOffReadsAndWritesNothing)
{
    MemoryContactSettings::recordAccessChoice(true);
    MemoryContactSettings::setVCardFilePath(fixture(u"bar-in-uid.vcf"_s));
    EXPECT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(0));
    EXPECT_FALSE(has(MemoryContactKeys::snapshots.key()));
    EXPECT_FALSE(has(MemoryContactKeys::lastError.key()));
}

TEST_F(ContactRefreshTest, FirstRefreshCountsEveryContactThenNone)
{
    useFile(fixture(u"bar-in-uid.vcf"_s));
    // Leaves an error behind, so that the expectations below can show a successful refresh
    // removing it together with its time.
    Store::recordSyncFailure(u"contacts_fetch_failed"_s);
    // Two contacts whose ids share the text before a bar are still two contacts.
    EXPECT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(2));
    // Two contacts with two name forms each make four names, while the refresh counts contacts and
    // reports 2.
    EXPECT_EQ(names(), (QStringList {u"李四"_s, u"四 李"_s, u"王五"_s, u"五 王"_s}));
    EXPECT_TRUE(has(MemoryContactKeys::lastSync.key()));
    EXPECT_FALSE(has(MemoryContactKeys::lastError.key()));
    EXPECT_FALSE(has(MemoryContactKeys::lastErrorAt.key()));
    // The result counts contacts whose ids the stored snapshot lacks. The same file adds none, and
    // the other file below brings two unknown ids.
    EXPECT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(0));

    useFile(fixture(u"folded-and-repeated.vcf"_s));
    EXPECT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(2));
}

TEST_F(ContactRefreshTest, SnapshotIsReadOnlyWhileSwitchedOn)
{
    useFile(fixture(u"folded-and-repeated.vcf"_s));
    ASSERT_EQ(Store::refreshFromSystemIfEnabled().kind, Result::Kind::Success);
    EXPECT_FALSE(names().isEmpty());
    MemoryContactSettings::setEnabled(false);
    EXPECT_TRUE(names().isEmpty());
    // Switching off hides the snapshot from readers but does not delete it.
    EXPECT_TRUE(has(MemoryContactKeys::snapshots.key()));
}

TEST_F(ContactRefreshTest, UndecodableSnapshotReadsEmptyAndEveryContactCountsAsNew)
{
    useFile(fixture(u"bar-in-uid.vcf"_s));
    // The id is a number where a string is expected, which makes the list undecodable. The refresh
    // then has no earlier ids to compare with, so both contacts count as new.
    suite().set(MemoryContactKeys::snapshots.key(), QByteArray("[{\"id\":1}]"));
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(2));
}

TEST_F(ContactRefreshTest, WithdrawnConsentClearsTheSnapshot)
{
    useFile(fixture(u"bar-in-uid.vcf"_s));
    ASSERT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(2));
    MemoryContactSettings::recordAccessChoice(false);
    EXPECT_EQ(Store::refreshFromSystemIfEnabled().kind, Result::Kind::PermissionUnavailable);
    // A refusal removes the stored contacts and the time of the last sync, and leaves an error in
    // their place.
    EXPECT_FALSE(has(MemoryContactKeys::snapshots.key()));
    EXPECT_FALSE(has(MemoryContactKeys::lastSync.key()));
    EXPECT_EQ(lastError(), u"contacts_permission_2"_s);
    EXPECT_TRUE(has(MemoryContactKeys::lastErrorAt.key()));
}

TEST_F(ContactRefreshTest, UnansweredConsentKeepsTheSnapshot)
{
    useFile(fixture(u"bar-in-uid.vcf"_s));
    ASSERT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(2));
    // The consent answer lives in the standard defaults and not in the suite that holds the
    // snapshot. Removing it returns to the state before any answer, which, unlike a refusal,
    // leaves the stored contacts alone.
    UserDefaults::standard().removeObject(MemoryContactKeys::access.key());
    EXPECT_EQ(MemoryContactSettings::accessStatus(), ContactAccessStatus::NotDetermined);
    EXPECT_EQ(Store::refreshFromSystemIfEnabled().kind, Result::Kind::NotDetermined);
    EXPECT_EQ(names().size(), 4);
    EXPECT_EQ(lastError(), u"contacts_permission_not_determined"_s);
}

TEST_F(ContactRefreshTest, UnreadableSourceKeepsTheSnapshotAndRecordsTheFailure)
{
    useFile(fixture(u"bar-in-uid.vcf"_s));
    ASSERT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(2));
    // Kept for comparison: a failed refresh must not move the sync time, which still belongs to
    // the older snapshot.
    const QVariant syncedAt = suite().object(MemoryContactKeys::lastSync.key());
    MemoryContactSettings::setVCardFilePath(currentHome() + u"/gone.vcf"_s);
    EXPECT_EQ(Store::refreshFromSystemIfEnabled().kind, Result::Kind::Failure);
    EXPECT_EQ(names().size(), 4);
    EXPECT_EQ(suite().object(MemoryContactKeys::lastSync.key()), syncedAt);
    EXPECT_EQ(lastError(), u"contacts_fetch_failed"_s);
    EXPECT_TRUE(has(MemoryContactKeys::lastErrorAt.key()));
}

// A suite file that cannot be written (a folder in the way of its lock file, which holds also for
// root) fails the refresh: the old snapshot stays, in memory and in the file.
TEST_F(ContactRefreshTest, UnwritableSuiteFailsTheRefreshAndKeepsTheSnapshot)
{
    useFile(fixture(u"bar-in-uid.vcf"_s));
    ASSERT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(2));
    const QVariant snapshots = suite().object(MemoryContactKeys::snapshots.key());
    const QVariant syncedAt = suite().object(MemoryContactKeys::lastSync.key());
    // A different source, so that a new snapshot slipping through would differ from the old one.
    useFile(fixture(u"folded-and-repeated.vcf"_s));
    // Brings the file up to date before writing is blocked, so the old snapshot is on disk when
    // the refresh fails.
    ASSERT_TRUE(suite().synchronize());

    const QString lock = suite().filePath() + u".lock"_s;
    QFile::remove(lock);
    // The subfolder keeps the folder from being empty, so a plain removal cannot clear it out of
    // the way.
    ASSERT_TRUE(QDir().mkpath(lock + u"/inside"_s));
    EXPECT_EQ(Store::refreshFromSystemIfEnabled().kind, Result::Kind::Failure);
    EXPECT_EQ(suite().object(MemoryContactKeys::snapshots.key()), snapshots);
    EXPECT_EQ(suite().object(MemoryContactKeys::lastSync.key()), syncedAt);
    EXPECT_EQ(names().size(), 4);
    // The failure can be read from memory although the file cannot take it yet.
    EXPECT_EQ(lastError(), u"contacts_fetch_failed"_s);

    // Once the file can be written, the pending writes bring the failure, not the new snapshot.
    ASSERT_TRUE(QDir(lock).removeRecursively());
    ASSERT_TRUE(suite().synchronize());
    QFile file(suite().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read directly, past the in-memory values. Each key holds an object whose value
    // entry carries the content, with byte data as Base64.
    const QJsonObject values
        = QJsonDocument::fromJson(file.readAll()).object().value(u"values"_s).toObject();
    const auto stored
        = [&](const QString& name) { return values.value(name).toObject().value(u"value"_s); };
    EXPECT_EQ(stored(MemoryContactKeys::snapshots.key()).toString(),
              snapshots.toByteArray().toBase64());
    EXPECT_EQ(stored(MemoryContactKeys::lastError.key()).toString(), u"contacts_fetch_failed"_s);
}

TEST_F(ContactRefreshTest, SecondRefreshWhileOneRunsWritesNothing)
{
    // A named pipe: the running refresh waits in its read until the test writes the cards.
    const QString pipe = currentHome() + u"/contacts.vcf"_s;
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    useFile(pipe);
    auto running
        = std::async(std::launch::async, [] { return Store::refreshFromSystemIfEnabled(); });
    // Opening the writing end succeeds once the refresh has opened the reading end.
    int writer = -1;
    // A non-blocking open for writing fails as long as no reader has the pipe open, so it is tried
    // until it works. A blocking open would hang the test if the refresh never got that far.
    ASSERT_TRUE(waitUntil([&] {
        writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
    }));
    // The second call has to return at once, without waiting for the first. It records no error
    // either, since the refresh under way will report its own result.
    EXPECT_EQ(Store::refreshFromSystemIfEnabled().kind, Result::Kind::AlreadyRefreshing);
    EXPECT_FALSE(has(MemoryContactKeys::snapshots.key()));
    EXPECT_FALSE(has(MemoryContactKeys::lastError.key()));

    QFile source(fixture(u"bar-in-uid.vcf"_s));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray cards = source.readAll();
    // The descriptor is non-blocking, so the cards have to fit into the pipe in one go; a fixture
    // larger than its free space would give a short count and fail here. Closing the descriptor
    // afterwards ends the reader's input.
    ASSERT_EQ(::write(writer, cards.constData(), size_t(cards.size())), cards.size());
    ::close(writer);
    EXPECT_EQ(running.get(), Result::success(2));
    // Back to a regular file, because nobody writes to the pipe any more and a read from it would
    // wait. The ids are already stored, so the count is 0.
    MemoryContactSettings::setVCardFilePath(fixture(u"bar-in-uid.vcf"_s));
    EXPECT_EQ(Store::refreshFromSystemIfEnabled(), Result::success(0)) << "the flag is cleared";
}

TEST(MemoryContactSettingsTest, ConsentIsAskedOnceAndADismissalAsksAgain)
{
    int asked = 0;
    // A prompt that returns no value was dismissed: access is refused for now, but nothing is
    // recorded, so the next request asks again.
    EXPECT_FALSE(MemoryContactSettings::requestAccess([&] {
        ++asked;
        return std::optional<bool>();
    }));
    EXPECT_EQ(MemoryContactSettings::accessStatus(), ContactAccessStatus::NotDetermined);
    EXPECT_TRUE(MemoryContactSettings::requestAccess([&] {
        ++asked;
        return std::optional<bool>(true);
    }));
    // The stored yes answers this request. The prompt would say no, but it is not run, which is
    // why the count stays at 2.
    EXPECT_TRUE(MemoryContactSettings::requestAccess([&] {
        ++asked;
        return std::optional<bool>(false);
    }));
    EXPECT_EQ(asked, 2);
    MemoryContactSettings::recordAccessChoice(false);
    // A recorded refusal is final in the same way: the request is answered from it, so an empty
    // prompt is enough.
    EXPECT_FALSE(MemoryContactSettings::requestAccess({}));
    EXPECT_EQ(MemoryContactSettings::accessStatus(), ContactAccessStatus::Denied);
}

} // namespace

/*
 * Checks that the cached memory lists and the JSON file written for the input method keep in step
 * with the store. Tests put records into the store through contexts of their own or by plain SQL,
 * read them back through the cache, and compare the result with the store or the file. A save made
 * through a context announces itself and outdates the cache, while SQL does not, and several tests
 * rest on that difference. A hook that runs between a load and its caching lets the threaded tests
 * place a save exactly there. The last tests call the snapshot writer directly.
 */
#include "memories/FavoriteShortcutStore.h"

#include "MemoryTestSupport.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "platform/ModelContext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Kind = FavoriteShortcut::Kind;

namespace {

// Comparing titles checks membership and order at once. A title is the modifier followed by the
// subject, so 公司 and 地址 give 公司地址.
QStringList titles(const std::vector<FavoriteShortcutSnapshot>& snapshots)
{
    QStringList result;
    for (const auto& snapshot : snapshots)
        result.append(snapshot.title());
    return result;
}

// Memories written the way the memory page and sync write them: their own context, saved.
class FavoriteShortcutStoreTest : public ::testing::Test
{
protected:
    // Each call makes a new id, so records with equal text stay distinct. The content is derived
    // from the subject, 地址 giving 地址内容, which lets a test tell the original content from an edited
    // one.
    static std::shared_ptr<FavoriteShortcut> record(const QString& modifier, const QString& subject,
                                                    bool enabled = true, double created = 1000,
                                                    double modified = 1000, qint64 usage = 0)
    {
        return std::make_shared<FavoriteShortcut>(
            QUuid::createUuid(), modifier, subject, QStringList {}, subject + u"内容"_s,
            Kind::ManualText, QString(), enabled, usage, at(created), at(modified));
    }

    // The save at the end is what announces the new rows; the context lives only for this call, so
    // no test shares objects with the store under test.
    static void insert(const std::vector<std::shared_ptr<FavoriteShortcut>>& records)
    {
        ModelContext context(SharedDictionaryModel::container());
        for (const auto& r : records)
            context.insert(r);
        context.save();
    }

    // Changes the stored record with this id from a context of its own.
    static void edit(const QUuid& id, const std::function<void(FavoriteShortcut&)>& change)
    {
        ModelContext context(SharedDictionaryModel::container());
        for (const auto& r : context.fetch<FavoriteShortcut>()) {
            // An id that matches nothing changes no record, yet the save below still runs.
            if (r->id == id)
                change(*r);
        }
        context.save();
    }

    // Reads the store itself and not the cached lists. The shared pointer keeps the record alive
    // after its context is gone, so callers look only at its plain values.
    static std::shared_ptr<FavoriteShortcut> stored(const QUuid& id)
    {
        ModelContext context(SharedDictionaryModel::container());
        for (const auto& r : context.fetch<FavoriteShortcut>()) {
            if (r->id == id)
                return r;
        }
        return nullptr;
    }

    // The path is spelled out here, so a move of the file by the writer makes these tests fail.
    static QString snapshotFile()
    {
        return paths::dataHome()
            + u"/桥岚输入法/InputMethod/InputMethodFavoriteShortcutSnapshot.json"_s;
    }

    // A missing file and one that does not parse both give an empty array, so callers check the
    // size before they index into it.
    static QJsonArray readSnapshotFile()
    {
        QFile file(snapshotFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }
};

TEST_F(FavoriteShortcutStoreTest, EmptyStoreIsCachedEmpty)
{
    // This read fills the cache for the enabled-only list and leaves the full list unloaded, which
    // the last expectation depends on.
    EXPECT_TRUE(FavoriteShortcutStore::shortcuts(false).empty());
    // A row written straight into the file, which no save signal announces, stays unseen.
    {
        // The inner block closes this connection before the next read.
        SQLite::Database db(
            QFile::encodeName(SharedDictionaryModel::container()->filePath()).toStdString(),
            SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO FavoriteShortcut (id, modifier, subject, aliasesText, content, kind,"
                " contactIdentifier, enabled, usageCount, createdAt, modifiedAt) VALUES"
                " ('6F9619FF-8B86-D011-B42D-00C04FC964FF', '', 'x', '', 'y', 'manualText', '', 1,"
                " 0, 1, 1)");
    }
    EXPECT_TRUE(FavoriteShortcutStore::shortcuts(false).empty());
    // The two lists are cached under separate keys. The enabled-only one was kept while empty; the
    // full one was not loaded before, so it finds the row.
    EXPECT_EQ(FavoriteShortcutStore::shortcuts(true).size(), 1u) << "the other key loads now";
}

TEST_F(FavoriteShortcutStoreTest, UnavailableStoreReadsEmptyAndCachesNothing)
{
    // Both store files are folders: neither the shared nor the fallback store opens.
    ASSERT_TRUE(QDir().mkpath(paths::appGroupContainer() + u"/VelliperDictionary.sqlite"_s));
    // SQLite cannot open a folder as a database, so the fallback fails in the same way as the
    // shared store.
    ASSERT_TRUE(QDir().mkpath(SharedDictionaryModel::defaultStorePath()));
    EXPECT_TRUE(FavoriteShortcutStore::shortcuts(true).empty());
    // With no store to update, the call has to return without an exception and without leaving a
    // snapshot file behind.
    FavoriteShortcutStore::updateUsage(QUuid::createUuid(), 3);
    EXPECT_FALSE(QFile::exists(snapshotFile()));
}

// A store that cannot be read for a moment (here its file is a folder while the reads run) reads
// as empty; once it can be read again, the memories show without any save having announced them,
// so the empty lists were never kept.
TEST_F(FavoriteShortcutStoreTest, AStoreUnreadableForAMomentLeavesNothingCached)
{
    insert({record(u"公司"_s, u"地址"_s)});
    // The path is taken while the store is still readable, since the renames below need it.
    const QString file = SharedDictionaryModel::container()->filePath();
    ASSERT_TRUE(QFile::rename(file, file + u".away"_s));
    // Moving the file away is not enough, as an opening that may create files could start a new,
    // empty database. A folder of the same name makes the opening fail.
    ASSERT_TRUE(QDir().mkpath(file));
    EXPECT_TRUE(FavoriteShortcutStore::shortcuts(true).empty());
    EXPECT_TRUE(FavoriteShortcutStore::shortcuts(false).empty());

    // QFile::rename does not replace an existing entry, so the folder has to go before the file
    // can return to its name.
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(file + u".away"_s, file));
    EXPECT_EQ(titles(FavoriteShortcutStore::shortcuts(true)), QStringList {u"公司地址"_s});
    EXPECT_EQ(titles(FavoriteShortcutStore::shortcuts(false)), QStringList {u"公司地址"_s});
}

// A stored time no encoder can write reads as absent: the memory is left out, and the input
// method's snapshot is still written with the others.
TEST_F(FavoriteShortcutStoreTest, ARowWithADamagedTimeDoesNotStopTheSnapshot)
{
    const auto good = record(u"公司"_s, u"地址"_s);
    const auto damaged = record(u"家里"_s, u"地址"_s);
    insert({good, damaged});
    // SQLite reads 9e999 as infinity because it exceeds the range of a double. Nothing resets the
    // first column, so the second round runs on a row in which both times are damaged.
    for (const char* assignment : {"createdAt = -9e999", "modifiedAt = 9e999"}) {
        SQLite::Database db(
            QFile::encodeName(SharedDictionaryModel::container()->filePath()).toStdString(),
            SQLite::OPEN_READWRITE);
        SQLite::Statement update(
            db, std::string("UPDATE FavoriteShortcut SET ") + assignment + " WHERE id = ?");
        update.bind(1, uuidString(damaged->id).toStdString());
        // One changed row proves that the id text matches the form in which the store keeps it;
        // with no match the test would go on with an undamaged row.
        ASSERT_EQ(update.exec(), 1);
        // The SQL update posts no save signal, so the cached list has to be dropped by hand.
        FavoriteShortcutStore::invalidateCache();

        EXPECT_EQ(titles(FavoriteShortcutStore::shortcuts(true)), QStringList {u"公司地址"_s})
            << assignment;
        // Without this, the file from the first round could pass for the one the second round
        // should write.
        QFile::remove(snapshotFile());
        FavoriteShortcutStore::updateUsage(good->id, 4);
        const QJsonArray written = readSnapshotFile();
        ASSERT_EQ(written.size(), 1) << assignment;
        EXPECT_EQ(written[0].toObject().value(u"usageCount"_s).toInteger(), 4);
    }
}

TEST_F(FavoriteShortcutStoreTest, EnabledFirstThenLatestActivityThenTitle)
{
    // The disabled record has the newest times, 5000, and still comes last. Among the enabled ones
    // 3000 leads, the two at 2000 are ordered by title although b was inserted first, and 1000
    // ends the list.
    insert({record(u"禁用"_s, u"甲"_s, false, 5000, 5000),
            record(u"旧"_s, u"乙"_s, true, 1000, 1000), record(u"新"_s, u"丙"_s, true, 1000, 3000),
            record(u"b"_s, u"同时"_s, true, 2000, 2000),
            record(u"a"_s, u"同时"_s, true, 2000, 2000)});
    EXPECT_EQ(titles(FavoriteShortcutStore::shortcuts(true)),
              (QStringList {u"新丙"_s, u"a同时"_s, u"b同时"_s, u"旧乙"_s, u"禁用甲"_s}));
    EXPECT_EQ(titles(FavoriteShortcutStore::shortcuts(false)),
              (QStringList {u"新丙"_s, u"a同时"_s, u"b同时"_s, u"旧乙"_s}));
}

TEST_F(FavoriteShortcutStoreTest, SnapshotsCopyEveryPropertyWithComputedAliases)
{
    auto r = std::make_shared<FavoriteShortcut>(
        QUuid::createUuid(), u"张三"_s, u"手机"_s, QStringList {u"老张"_s}, u"138"_s,
        Kind::ContactPhone, u"C1"_s, true, 7, at(10.5), at(20.25));
    // Replaces the alias text built from the constructor's list. The blank line is to vanish and
    // the spaces around 张总 to be trimmed, which leaves two aliases out of three lines.
    r->aliasesText = u"老张\n \n 张总 "_s;
    insert({r});
    const auto snapshots = FavoriteShortcutStore::shortcuts(true);
    ASSERT_EQ(snapshots.size(), 1u);
    const FavoriteShortcutSnapshot expected {
        r->id,    u"张三"_s,          u"手机"_s, {u"老张"_s, u"张总"_s},
        u"138"_s, Kind::ContactPhone, u"C1"_s,   true,
        7,        at(10.5),           at(20.25)};
    EXPECT_EQ(snapshots[0], expected);
}

// Edits, disables and deletes made by other contexts (the memory page, sync) reach the next read.
TEST_F(FavoriteShortcutStoreTest, CacheFollowsSavesFromOtherContexts)
{
    const auto first = record(u"公司"_s, u"地址"_s);
    const auto second = record(u"家里"_s, u"地址"_s);
    insert({first, second});
    // Both lists are loaded first, so the reads below show a cache being renewed and not a first
    // load.
    ASSERT_EQ(FavoriteShortcutStore::shortcuts(false).size(), 2u);
    ASSERT_EQ(FavoriteShortcutStore::shortcuts(true).size(), 2u);

    edit(first->id, [](FavoriteShortcut& r) { r.content = u"新地址"_s; });
    auto enabled = FavoriteShortcutStore::shortcuts(false);
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_TRUE(std::any_of(enabled.begin(), enabled.end(),
                            [](const auto& s) { return s.content == u"新地址"_s; }));

    // Disabling drops the record from the enabled-only list, but it stays in the full one, as the
    // last expectation shows.
    edit(second->id, [](FavoriteShortcut& r) { r.enabled = false; });
    EXPECT_EQ(titles(FavoriteShortcutStore::shortcuts(false)), QStringList {u"公司地址"_s});

    {
        ModelContext context(SharedDictionaryModel::container());
        for (const auto& r : context.fetch<FavoriteShortcut>()) {
            if (r->id == first->id)
                context.remove(r);
        }
        context.save();
    }
    EXPECT_TRUE(FavoriteShortcutStore::shortcuts(false).empty());
    EXPECT_EQ(titles(FavoriteShortcutStore::shortcuts(true)), QStringList {u"家里地址"_s});
}

// The update takes an absolute count and not an increment, so the caller has to add to a fresh
// value. With a stale 3 it would write 4 and lose the 10 that another context saved; with 10 it
// writes 11.
TEST_F(FavoriteShortcutStoreTest, UsageUpdateStartsFromTheNewestCount)
{
    const auto r = record(u"公司"_s, u"地址"_s, true, 1000, 1000, 3);
    insert({r});
    ASSERT_EQ(FavoriteShortcutStore::shortcuts(false).at(0).usageCount, 3);
    edit(r->id, [](FavoriteShortcut& s) { s.usageCount = 10; }); // sync brought a newer count

    const qint64 picked = FavoriteShortcutStore::shortcuts(false).at(0).usageCount;
    EXPECT_EQ(picked, 10);
    FavoriteShortcutStore::updateUsage(r->id, picked + 1);
    EXPECT_EQ(stored(r->id)->usageCount, 11);
}

TEST_F(FavoriteShortcutStoreTest, UpdateUsageRefreshesBothListsAndTheInputMethodSnapshot)
{
    // The disabled record is the newer one, yet the enabled one is expected at index 0 of the
    // file, which follows the same order as the lists.
    const auto a = record(u"公司"_s, u"地址"_s, true, 1000, 1000);
    const auto b = record(u"家里"_s, u"地址"_s, false, 2000, 2000);
    insert({a, b});
    // Fills the cache, so that the read after the update proves a refresh.
    FavoriteShortcutStore::shortcuts(false);
    FavoriteShortcutStore::updateUsage(a->id, 5);

    EXPECT_EQ(FavoriteShortcutStore::shortcuts(false).at(0).usageCount, 5);
    EXPECT_EQ(stored(a->id)->modifiedAt, at(1000)) << "the modification time stays";
    const QJsonArray file = readSnapshotFile();
    ASSERT_EQ(file.size(), 2);
    EXPECT_EQ(file[0].toObject().value(u"usageCount"_s).toInteger(), 5);
    EXPECT_FALSE(file[1].toObject().value(u"enabled"_s).toBool()) << "disabled ones are written";

    // A negative count is stored as 0.
    FavoriteShortcutStore::updateUsage(a->id, -4);
    EXPECT_EQ(stored(a->id)->usageCount, 0);
}

TEST_F(FavoriteShortcutStoreTest, UnknownIdChangesNothing)
{
    insert({record(u"公司"_s, u"地址"_s)});
    FavoriteShortcutStore::updateUsage(QUuid::createUuid(), 9);
    // The missing file also shows that inserting a record does not write the snapshot by itself.
    EXPECT_FALSE(QFile::exists(snapshotFile()));
    EXPECT_EQ(FavoriteShortcutStore::shortcuts(true).at(0).usageCount, 0);
}

// A read that loaded before a save and caches after it would keep the old memory until the next
// save; the reader is held between its load and its caching while the save happens.
TEST_F(FavoriteShortcutStoreTest, LoadThatStartedBeforeASaveDoesNotCacheItsList)
{
    const auto r = record(u"公司"_s, u"地址"_s);
    insert({r});
    // The first promise tells the test that the reader has loaded, the second lets the reader go
    // on to its caching step.
    std::promise<void> loaded;
    std::promise<void> saved;
    FavoriteShortcutStore::setAfterLoadHookForTesting([&] {
        loaded.set_value();
        saved.get_future().wait();
    });
    auto reader
        = std::async(std::launch::async, [] { return FavoriteShortcutStore::shortcuts(false); });
    // The time limit turns a hook that is never reached into a failed assertion.
    ASSERT_EQ(loaded.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    edit(r->id, [](FavoriteShortcut& s) { s.content = u"新地址"_s; });
    saved.set_value();
    EXPECT_EQ(reader.get().at(0).content, u"地址内容"_s) << "it read before the save";
    // The hook has to go before the next load: it refers to local promises, and setting a promise
    // a second time throws.
    FavoriteShortcutStore::setAfterLoadHookForTesting(nullptr);

    EXPECT_EQ(FavoriteShortcutStore::shortcuts(false).at(0).content, u"新地址"_s);
}

// Readers, the usage update and writers of their own contexts all at once: nothing deadlocks
// (context lock before cache lock everywhere), and once they are done the cache holds what the
// store holds, never a list loaded before the last save. Each reader waits between its load and
// its caching until a save has landed, so saves keep overtaking loads; at the end every reader
// holds a load when one last save lands.
TEST_F(FavoriteShortcutStoreTest, ConcurrentReadersAndWritersEndConsistent)
{
    std::vector<std::shared_ptr<FavoriteShortcut>> records;
    for (int i = 0; i < 6; ++i)
        records.push_back(record(u"m"_s, QString::number(i)));
    insert(records);

    std::atomic<int> saves = 0;
    // Declared after the counter and so destroyed before it, which ends the connection while the
    // counter still exists.
    QObject saveObserver;
    // The direct connection counts a save in the thread that makes it. A queued call would wait
    // for this thread's event loop, which does not run here, and the readers would sit out their
    // time limit.
    QObject::connect(
        &NotificationCenter::shared(), &NotificationCenter::posted, &saveObserver,
        [&](const Notification& notification) {
            if (notification.name == QStringView(kModelStoreDidSaveNotification))
                ++saves;
        },
        Qt::DirectConnection);
    std::atomic<int> holdingALoad = 0;
    FavoriteShortcutStore::setAfterLoadHookForTesting([&] {
        // The count is taken after the load, so a save that landed in between does not release the
        // reader; it waits for a further one, or for ten seconds at most.
        const int seen = saves;
        ++holdingALoad;
        QElapsedTimer watchdog;
        watchdog.start();
        while (saves == seen && watchdog.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --holdingALoad;
    });

    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    for (int reader = 0; reader < 3; ++reader) {
        // The reader number is captured by value because the loop changes it. Readers 0 and 2 ask
        // for the full list, reader 1 for the enabled-only one.
        threads.emplace_back([&, reader] {
            while (!stop)
                FavoriteShortcutStore::shortcuts(reader % 2 == 0);
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 40; ++round)
            FavoriteShortcutStore::updateUsage(records[size_t(round % 6)]->id, round);
    });
    // This writer holds the context lock around its whole edit, so its save is announced with that
    // lock taken, while the next writer edits without it. Rounds divisible by 3 fall on records 0
    // and 3, so it disables just those two.
    threads.emplace_back([&] {
        for (int round = 0; round < 40; ++round) {
            std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
            edit(records[size_t(round % 6)]->id,
                 [round](FavoriteShortcut& r) { r.enabled = round % 3 != 0; });
        }
    });
    // The offset of 3 starts this writer half a cycle away from the other two: its round 0 changes
    // record 3 while theirs change record 0.
    threads.emplace_back([&] {
        for (int round = 0; round < 40; ++round)
            edit(records[size_t((round + 3) % 6)]->id,
                 [round](FavoriteShortcut& r) { r.content = QString::number(round); });
    });
    // Threads 3 to 5 are the writers. The readers keep running, as stop is not yet set.
    for (size_t i = 3; i < threads.size(); ++i)
        threads[i].join();

    // The last word: every reader loads afresh and waits; a save overtakes all three loads.
    FavoriteShortcutStore::invalidateCache();
    QElapsedTimer watchdog;
    watchdog.start();
    while (holdingALoad < 3 && watchdog.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(holdingALoad, 3);
    // Set before the last save, so that a released reader leaves its loop. Otherwise it could load
    // once more and wait in the hook for a save that never comes.
    stop = true;
    edit(records[0]->id, [](FavoriteShortcut& r) { r.content = u"last"_s; });
    for (size_t i = 0; i < 3; ++i)
        threads[i].join();

    // The reads below may have to load, and with no further save to come the hook would hold each
    // load for ten seconds.
    FavoriteShortcutStore::setAfterLoadHookForTesting(nullptr);
    const auto cachedAll = FavoriteShortcutStore::shortcuts(true);
    const auto cachedEnabled = FavoriteShortcutStore::shortcuts(false);
    // The lists taken so far may come from the cache; dropping it makes the next two reads load
    // from the store, so a stale list kept by an overtaken reader would show as a difference.
    FavoriteShortcutStore::invalidateCache();
    EXPECT_EQ(cachedAll, FavoriteShortcutStore::shortcuts(true));
    EXPECT_EQ(cachedEnabled, FavoriteShortcutStore::shortcuts(false));
}

TEST(InputMethodFavoriteShortcutSnapshotTest, WritesCompactArraysAndCreatesItsFolders)
{
    const QString folder = paths::dataHome() + u"/桥岚输入法"_s;
    // The test needs a data folder that nothing has written to, or it could not show that saving
    // creates the folders.
    ASSERT_FALSE(QFile::exists(folder));
    // An empty list is still written, as an empty array, and counts as success.
    EXPECT_TRUE(InputMethodFavoriteShortcutSnapshotStore::save({}));
    const auto path = InputMethodFavoriteShortcutSnapshotStore::snapshotPath(false);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder + u"/InputMethod/InputMethodFavoriteShortcutSnapshot.json"_s);
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[]"));

    auto disabled = memory(u"a"_s, u"b"_s, u"c"_s, {u"x"_s}, false);
    // 0.125 is exact in binary, so the comparison of doubles below needs no tolerance.
    disabled.createdAt = Timestamp::fromSecondsSinceReferenceDate(0.125);
    const QByteArray encoded = InputMethodFavoriteShortcutSnapshotStore::encode({disabled});
    // None of the texts in this memory holds a space, so one could come only from the formatting.
    EXPECT_FALSE(encoded.contains(' ')) << "compact";
    const QJsonArray array = QJsonDocument::fromJson(encoded).array();
    ASSERT_EQ(array.size(), 1);
    EXPECT_EQ(array[0].toObject().value(u"createdAt"_s).toDouble(), 0.125);
    EXPECT_EQ(FavoriteShortcutSnapshot::fromJson(array[0].toObject()), disabled);
}

TEST(InputMethodFavoriteShortcutSnapshotTest, ListThatCannotBeEncodedKeepsTheOldFile)
{
    InputMethodFavoriteShortcutSnapshotStore::save({memory(u"a"_s, u"b"_s, u"old"_s)});
    const QString path = *InputMethodFavoriteShortcutSnapshotStore::snapshotPath(false);
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();

    auto bad = memory(u"a"_s, u"b"_s, u"new"_s);
    // JSON has no way to write infinity, so the encoding fails and the save has to report it
    // before it touches the file.
    bad.modifiedAt = Timestamp::fromSecondsSince1970(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(InputMethodFavoriteShortcutSnapshotStore::save({bad}));
    // Opened again by its path, so a file put in place of the old one would be noticed.
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
}

} // namespace

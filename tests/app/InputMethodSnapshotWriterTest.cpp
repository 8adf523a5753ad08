// The input method's snapshot files rewritten on the background pool from the real shared store
// (SQLite in the test case's HOME): both files as the stores read them, a store edit made while
// a rewrite reads is never overwritten by the older rows, and requests made while a rewrite runs
// join in one more rewrite.
#include "app/InputMethodSnapshotWriter.h"

#include "dictionary/DictionaryEntry.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "platform/ModelContext.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using Snapshot = InputMethodSnapshotWriter::Snapshot;

std::shared_ptr<DictionaryEntry> phrase(const QString& trigger, const QString& text, bool disabled)
{
    return std::make_shared<DictionaryEntry>(
        QUuid::createUuid(), QString(), QString(), DictionaryEntry::EntryType::CustomPhrase,
        trigger, text, disabled, u"app"_s, false, 0, false, 0, QString(), 0, QString());
}

std::shared_ptr<FavoriteShortcut> memory(const QString& subject, bool enabled)
{
    const Timestamp at = Timestamp::fromSecondsSince1970(1700000000);
    return std::make_shared<FavoriteShortcut>(
        QUuid::createUuid(), u"公司"_s, subject, QStringList(), u"内容"_s,
        FavoriteShortcut::Kind::ManualText, QString(), enabled, 0, at, at);
}

void save(const std::vector<std::shared_ptr<DictionaryEntry>>& entries,
          const std::vector<std::shared_ptr<FavoriteShortcut>>& memories = {})
{
    ModelContext context(SharedDictionaryModel::container());
    for (const auto& entry : entries)
        context.insert(entry);
    for (const auto& shortcut : memories)
        context.insert(shortcut);
    context.save();
}

QByteArray fileContents(const std::optional<QString>& path)
{
    QFile file(path.value_or(QString()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList snapshotTexts()
{
    QStringList texts;
    const QByteArray bytes = fileContents(InputMethodDictionarySnapshotStore::snapshotPath(false));
    for (const auto& value : QJsonDocument::fromJson(bytes).array())
        texts << value.toObject().value(u"text"_s).toString();
    return texts;
}

TEST(InputMethodSnapshotWriterTest, WritesBothFilesAsTheStoresReadThemDisabledOnesIncluded)
{
    save({phrase(u"nihao"_s, u"你好"_s, false), phrase(u"zaijian"_s, u"再见"_s, true)},
         {memory(u"地址"_s, true), memory(u"电话"_s, false)});
    {
        InputMethodSnapshotWriter writer;
        writer.request(Snapshot::Dictionary);
        writer.request(Snapshot::Memories);
    } // the destructor waits for both

    EXPECT_EQ(fileContents(InputMethodDictionarySnapshotStore::snapshotPath(false)),
              InputMethodDictionarySnapshotStore::encode(DictionaryPhraseStore::phrases(true)));
    EXPECT_EQ(snapshotTexts().size(), 2);
    EXPECT_EQ(
        fileContents(InputMethodFavoriteShortcutSnapshotStore::snapshotPath(false)),
        InputMethodFavoriteShortcutSnapshotStore::encode(FavoriteShortcutStore::shortcuts(true)));
    EXPECT_EQ(QJsonDocument::fromJson(
                  fileContents(InputMethodFavoriteShortcutSnapshotStore::snapshotPath(false)))
                  .array()
                  .size(),
              2);
}

// The page's edit saves and writes its own snapshot while the rewrite holds the rows it read
// before: the rewrite must not land the older rows after it.
TEST(InputMethodSnapshotWriterTest, AnEditSavedDuringTheReadIsNotOverwritten)
{
    save({phrase(u"nihao"_s, u"你好"_s, false)});
    std::atomic<int> reads = 0;
    InputMethodSnapshotWriter writer({.afterRead = [&](Snapshot) {
        if (++reads == 1)
            DictionaryPhraseStore::upsertCustomPhrase(QUuid::createUuid(), u"xinci"_s, u"新词"_s, 0,
                                                      0, false, u"app"_s, false);
    }});
    writer.request(Snapshot::Dictionary);
    writer.waitForIdle();

    EXPECT_TRUE(snapshotTexts().contains(u"新词"_s)) << snapshotTexts().join(u' ').toStdString();
    EXPECT_EQ(snapshotTexts().size(), 2);
    EXPECT_EQ(reads, 2) << "read again after the save";
}

TEST(InputMethodSnapshotWriterTest, RequestsWhileARewriteRunsJoinInOneMore)
{
    save({phrase(u"nihao"_s, u"你好"_s, false)});
    std::atomic<int> reads = 0;
    InputMethodSnapshotWriter* self = nullptr;
    InputMethodSnapshotWriter writer({.afterRead = [&](Snapshot) {
        if (++reads > 1)
            return;
        for (int i = 0; i < 3; ++i)
            self->request(Snapshot::Dictionary);
    }});
    self = &writer;
    writer.request(Snapshot::Dictionary);
    writer.waitForIdle();
    EXPECT_EQ(reads, 2);
}

} // namespace
} // namespace velliper

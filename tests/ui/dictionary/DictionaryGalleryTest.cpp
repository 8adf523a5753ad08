#include "DictionaryTestSupport.h"
#include "UiTestSupport.h"
#include "foundation/Uuid.h"
#include "platform/UserDefaults.h"
#include "support/QmlScene.h"
#include "ui/shell/HostAppView.h"

#include <QQuickItem>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::findItem;
using test::word;

// Every row item the list has made, in view or in its cache.
QList<QQuickItem*> builtRows(QQuickItem* root)
{
    QList<QQuickItem*> rows;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->objectName() == u"dictionaryRow"_s)
            rows.append(item);
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(root);
    return rows;
}

// The row item of the word at `index` of the list (the list's items are in no order).
QQuickItem* rowAt(QQuickItem* root, int index)
{
    for (QQuickItem* row : builtRows(root)) {
        if (row->parentItem()->property("index").toInt() == index)
            return row;
    }
    return nullptr;
}

// The dictionary page in the main window, with its word editor and search sheet over it,
// offscreen in both appearances: loads without a QML warning.
class DictionaryGallery : public test::GalleryTest, public test::DictionarySources
{
protected:
    HostAppView* load()
    {
        ShellServices services;
        services.isSignedIn = [] { return true; };
        services.standardDefaults = &UserDefaults::standard();
        services.dictionary.container = container;
        services.dictionary.refreshAliases = [](QUuid, QString, ModelContext*) {};
        services.dictionary.rewriteSnapshot = [] {};
        services.dictionary.deleteRemotely = [](QUuid, Timestamp) {};
        view = std::make_unique<HostAppView>(std::move(services));
        EXPECT_NE(scene.load("import Velliper.Ui\nHostAppView {}\n",
                             {{u"view"_s, QVariant::fromValue(view.get())}}),
                  nullptr);
        view->select(SidebarItem::Dictionary);
        EXPECT_TRUE(test::waitUntil([this] { return dictionary().isLoaded(); }));
        scene.render();
        return view.get();
    }
    void seedSamples()
    {
        test::seedStore(
            container,
            std::vector {
                word(u"桥岚输入法"_s, 400), word(u"语音转写"_s, 300, true),
                word(u"这是一个比较长的自定义词条，用来看看一行放不下的时候怎样换行显示"_s, 200),
                word(u"Velliper"_s, 100)});
    }
    // `count` words, the oldest first.
    std::vector<DictionaryEntry> seedManyWords(int count)
    {
        std::vector<DictionaryEntry> many;
        for (int i = 0; i < count; ++i)
            many.push_back(word(u"词条%1"_s.arg(i), 1'700'000'000 + i));
        test::seedStore(container, many);
        return many;
    }
    DictionaryPageModel& dictionary() { return *view->dictionaryModel(); }

    std::unique_ptr<HostAppView> view;
    test::QmlScene scene {QSize(1180, 760)};
};

TEST_F(DictionaryGallery, EmptyPage)
{
    load();
    EXPECT_NE(findItem(scene.root(), u"dictionaryEmpty"_s), nullptr);
    renderBoth(scene, u"ui-dictionary-empty"_s);
}

TEST_F(DictionaryGallery, WordsAndTheWordEditor)
{
    seedSamples();
    load();
    EXPECT_NE(findItem(scene.root(), u"learnedBulb"_s), nullptr);
    EXPECT_EQ(findItem(scene.root(), u"dictionaryEmpty"_s), nullptr);
    renderBoth(scene, u"ui-dictionary-words"_s);

    test::clickItem(scene, findItem(scene.root(), u"addWord"_s));
    ASSERT_TRUE(dictionary().showHotwordPopup());
    QQuickItem* save = findItem(scene.root(), u"wordSave"_s);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled()) << "nothing typed yet";
    renderBoth(scene, u"ui-dictionary-editor-add"_s);

    dictionary().setHotwordText(u"新的词条"_s);
    EXPECT_TRUE(save->isEnabled());
    test::clickItem(scene, save);
    ASSERT_TRUE(test::waitUntil([&] { return !dictionary().isSaving(); }));
    scene.render();
    EXPECT_FALSE(dictionary().showHotwordPopup());
    EXPECT_EQ(dictionary().wordCount(), 5);

    test::clickItem(scene, findItem(rowAt(scene.root(), 0), u"editWord"_s)); // the new word
    ASSERT_TRUE(dictionary().showHotwordPopup());
    EXPECT_EQ(findItem(scene.root(), u"wordEditorTitle"_s)->property("text").toString(),
              u"编辑单词"_s);
    renderBoth(scene, u"ui-dictionary-editor-edit"_s);
    test::clickItem(scene, findItem(scene.root(), u"wordCancel"_s));
    EXPECT_FALSE(dictionary().showHotwordPopup());
}

TEST_F(DictionaryGallery, SearchSheet)
{
    seedSamples();
    load();
    test::clickItem(scene, findItem(scene.root(), u"searchWords"_s));
    ASSERT_TRUE(dictionary().showSearchSheet());
    EXPECT_EQ(findItem(scene.root(), u"searchResults"_s), nullptr) << "nothing before a query";
    renderBoth(scene, u"ui-dictionary-search-empty"_s);

    dictionary().setSearchText(u"桥岚"_s);
    EXPECT_NE(findItem(scene.root(), u"searchResults"_s), nullptr);
    renderBoth(scene, u"ui-dictionary-search-results"_s);

    test::clickItem(scene, findItem(scene.root(), u"closeSearch"_s));
    EXPECT_FALSE(dictionary().showSearchSheet());
    EXPECT_EQ(dictionary().searchText(), QString());
}

// A long dictionary builds the rows in view (and the list's cache), not all of them; the page
// scrolls to the last word, and a word added or deleted changes one row, not the list.
TEST_F(DictionaryGallery, RowsAreBuiltAsTheyScrollIntoViewAndChangeOneByOne)
{
    const std::vector<DictionaryEntry> many = seedManyWords(400);
    load();
    ASSERT_EQ(dictionary().wordCount(), 400);
    EXPECT_GT(builtRows(scene.root()).size(), 3);
    EXPECT_LT(builtRows(scene.root()).size(), 60);

    QQuickItem* first = rowAt(scene.root(), 0);
    ASSERT_NE(first, nullptr);
    QSignalSpy resets(dictionary().wordList(), &QAbstractItemModel::modelReset);
    dictionary().startAdding();
    dictionary().setHotwordText(u"新的词条"_s);
    dictionary().saveHotword();
    dictionary().deleteEntry(uuidString(many.front().id)); // the oldest: the last row
    ASSERT_TRUE(test::waitUntil([&] { return !dictionary().isSaving(); }));
    scene.render();
    EXPECT_EQ(dictionary().wordCount(), 400);
    EXPECT_EQ(dictionary().wordList()->rows().front().phraseText, u"新的词条"_s);
    EXPECT_TRUE(builtRows(scene.root()).contains(first)) << "rows that stay keep their items";
    EXPECT_EQ(resets.count(), 0);

    QQuickItem* scroller = findItem(scene.root(), u"dictionaryPage"_s);
    ASSERT_NE(scroller, nullptr);
    // The card is as tall as all its rows: the page scrolls to the last one.
    const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
    EXPECT_GT(end, 400 * 40);
    scroller->setProperty("contentY", end);
    scene.render();
    const QList<QQuickItem*> rows = builtRows(scene.root());
    const QString lastWord = dictionary().wordList()->rows().back().phraseText;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](QQuickItem* row) {
        return row->isVisible() && row->parentItem()->property("phraseText") == lastWord;
    })) << lastWord.toStdString();
    EXPECT_LT(rows.size(), 60);
}

TEST_F(DictionaryGallery, TheCardsPanelCoversTheViewAndMovesInWholeSteps)
{
    seedManyWords(400);
    load();
    QQuickItem* scroller = findItem(scene.root(), u"dictionaryPage"_s);
    QQuickItem* panel = findItem(scene.root(), u"cardPanel"_s);
    ASSERT_TRUE(scroller && panel);
    QQuickItem* content = qvariant_cast<QQuickItem*>(scroller->property("contentItem"));
    ASSERT_NE(content, nullptr);

    // A slow scroll through the middle of the card, a frame's worth of points at a time.
    QSet<qreal> tops;
    QSet<qreal> heights;
    const int frames = 80;
    for (int frame = 0; frame < frames; ++frame) {
        const qreal y = 6000 + frame * 60;
        scroller->setProperty("contentY", y);
        scene.render();
        const QRectF painted = panel->mapRectToItem(content, panel->boundingRect());
        EXPECT_LE(painted.top(), y) << "at " << y;
        EXPECT_GE(painted.bottom(), y + scroller->height()) << "at " << y;
        tops.insert(painted.top());
        heights.insert(painted.height());
    }
    // Painted again (its shadow blurred again) only when it moves, not at every frame.
    EXPECT_LT(tops.size(), frames / 3);
    EXPECT_EQ(heights.size(), 1);
}

// Escape closes the search sheet (keeping the query, as a dismissal does) and the word editor
// (saving nothing), like every other sheet of the window; the typing focus is in their fields.
TEST_F(DictionaryGallery, EscapeClosesTheSearchSheetAndTheWordEditor)
{
    seedSamples();
    load();
    const auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&scene.window(), *c);
    };
    const auto escape = [&] {
        QTest::keyClick(&scene.window(), Qt::Key_Escape);
        scene.render();
    };
    test::clickItem(scene, findItem(scene.root(), u"searchWords"_s));
    ASSERT_TRUE(dictionary().showSearchSheet());
    type("Velli");
    ASSERT_EQ(dictionary().searchText(), u"Velli"_s) << "the query field has the typing focus";
    escape();
    EXPECT_FALSE(dictionary().showSearchSheet());
    EXPECT_EQ(dictionary().searchText(), u"Velli"_s);

    test::clickItem(scene, findItem(scene.root(), u"editWord"_s));
    ASSERT_TRUE(dictionary().showHotwordPopup());
    type("x");
    const int words = dictionary().wordCount();
    escape();
    EXPECT_FALSE(dictionary().showHotwordPopup());
    EXPECT_EQ(dictionary().hotwordText(), QString());
    EXPECT_EQ(dictionary().wordCount(), words);
}

} // namespace
} // namespace velliper

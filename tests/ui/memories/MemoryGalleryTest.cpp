// Every layout, sheet and panel of the memory page loads without a QML warning and is rendered
// in both appearances into <build>/gallery/.
#include "MemoryPageTestSupport.h"
#include "UiTestSupport.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "memories/MemoryContactSettings.h"
#include "support/QmlScene.h"

#include <QQuickItem>
#include <QScopeGuard>

#include <algorithm>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::findItem;
using test::memory;

// Upper case without braces is the form in which these tests hand an id to the page's remove, edit
// and editFromSearch.
QString idText(const FavoriteShortcut& shortcut)
{
    return shortcut.id.toString(QUuid::WithoutBraces).toUpper();
}

// A test seeds the store, sets `refreshContacts` if it needs its own read, then calls load(),
// which builds the page from both. The page lives in the fixture while the scene is a local of the
// test, so the scene and its bindings go before the page they point to.
class MemoryGallery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fonts are registered before a scene exists, so the first rendering already has them.
        AppBrandFont::registerBundledFonts();
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        // The raw pointer is taken before the move empties `source`. It lets a test switch between
        // light and dark, and it is valid as long as the shared appearance keeps this source.
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
    }

    // Four enabled memories and one disabled. The disabled one has the latest time (…500) yet
    // sorts below the others, so 公司地址 (…400) is the first row and 我家地址 (…100) the last enabled
    // one.
    void seedSamples()
    {
        test::seed(
            {office, home, memory(u"我"_s, u"电话"_s, u"+86 138 0013 8000"_s, 1'700'000'300),
             memory({}, u"常用邮箱"_s, u"wang.xiaoming@example.com"_s, 1'700'000'200),
             memory(u"旧"_s, u"公司座机"_s, u"021-6888 0000 转 8021"_s, 1'700'000'500, false)});
    }

    // Returns null if the QML does not load. The EXPECT below records that but does not stop the
    // test, so callers assert on the result before using it.
    QQuickItem* load(test::QmlScene& scene, const QString& mode)
    {
        // The services take the address of `clock` and share `calls`, so a test can still change
        // the sync result after the page is built.
        MemoryPageServices services = test::recordingServices(calls, &clock);
        services.refreshContacts = refreshContacts;
        // This destroys the page of an earlier load(). A scene still bound to that page must be
        // gone by now, which is why tests that load twice give each scene a scope of its own.
        page = std::make_unique<FavoriteShortcutListView>(std::move(services));
        // The bare block is shown as another page would embed it: inside a card.
        const QString qml = mode == u"cardContent"_s
            ? u"import Tavro\nimport Velliper.Ui\nTavroSurface {\n  id: surface\n"
              u"  property FavoriteShortcutListViewModel viewModel\n"
              u"  implicitWidth: 640; implicitHeight: card.implicitHeight + 40\n"
              u"  TavroCard { id: card; x: 20; y: 20; width: 600; padding: 20\n"
              u"    contentItem: FavoriteShortcutListView {\n"
              u"      displayMode: \"cardContent\"; viewModel: surface.viewModel } } }\n"_s
            : u"import Velliper.Ui\nFavoriteShortcutListView { displayMode: \"%1\" }\n"_s.arg(mode);
        // The QVariant carries a bare pointer. Ownership of the page stays with the fixture.
        QQuickItem* root
            = scene.load(qml.toUtf8(), {{u"viewModel"_s, QVariant::fromValue(page.get())}});
        EXPECT_NE(root, nullptr);
        return root;
    }

    // Its time makes it the latest enabled sample, so the first edit or delete button found on the
    // page belongs to it. The long text has to wrap or be cut in the layouts.
    const FavoriteShortcut office
        = memory(u"公司"_s, u"地址"_s,
                 u"上海市静安区南京西路1266号恒隆广场一座三十八楼3801室，前台登记后乘坐高区电梯，"
                 u"访客请提前一天预约车位"_s,
                 1'700'000'400);
    // Shares the subject 地址 with `office`. Giving `office` the modifier 我家 therefore produces a
    // duplicate key, and a search for 地址 finds both.
    const FavoriteShortcut home
        = memory(u"我家"_s, u"地址"_s, u"北京市朝阳区望京街道阜通东大街6号院"_s, 1'700'000'100);
    // Shared because the service callbacks keep their own reference to it.
    std::shared_ptr<test::AccountCalls> calls = std::make_shared<test::AccountCalls>();
    // The address book's read; empty for the application's own.
    std::function<MemoryContactSnapshotStore::ContactRefreshResult()> refreshContacts;
    // Declared before `page`, so it is destroyed after the page whose services point to it.
    test::FixedWallClock clock;
    // Not owned: the shared appearance holds the object.
    FixedAppearanceSource* appearance = nullptr;
    std::unique_ptr<FavoriteShortcutListView> page;
};

TEST_F(MemoryGallery, DesktopPageWithMemoriesAndEmpty)
{
    {
        // The inner block ends this scene before the second load() replaces the page it shows.
        test::QmlScene scene(QSize(1000, 760));
        QQuickItem* root = load(scene, u"windowPage"_s);
        ASSERT_NE(root, nullptr);
        test::renderBothAppearances(scene, *appearance, u"memory-page-empty"_s);
        EXPECT_NE(findItem(root, u"emptyText"_s), nullptr);
    }
    // Seeded before the second page is created, so that page starts with the samples.
    seedSamples();
    test::QmlScene scene(QSize(1000, 760));
    QQuickItem* root = load(scene, u"windowPage"_s);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(findItem(root, u"emptyText"_s), nullptr);
    test::renderBothAppearances(scene, *appearance, u"memory-page"_s);
}

TEST_F(MemoryGallery, OtherLayouts)
{
    seedSamples();
    for (const auto& [mode, size] : {std::pair {u"standalone"_s, QSize(720, 760)},
                                     std::pair {u"cardContent"_s, QSize(640, 620)},
                                     std::pair {u"phonePage"_s, QSize(430, 900)}}) {
        // One scene per turn of the loop. It is gone before the next load() replaces the page.
        test::QmlScene scene(size);
        ASSERT_NE(load(scene, mode), nullptr);
        if (mode == u"standalone"_s) {
            // The account side now answers false, so removing a memory ends in a sync error and
            // the picture shows the layout with its message. The flag stays false for the layouts
            // that follow.
            calls->syncResult = false;
            page->remove(idText(home));
            // The sync result comes back through a coroutine, so the error is waited for and not
            // read at once.
            ASSERT_TRUE(test::waitUntil([&] { return !page->syncError().isEmpty(); }));
        }
        test::renderBothAppearances(scene, *appearance, u"memory-page-"_s + mode);
    }
}

// A long list builds the rows in view (and the list's cache), not all of them; scrolling to the
// end builds the last ones. The desktop and the phone-style page (the standalone one scrolls as
// the desktop one does).
TEST_F(MemoryGallery, RowsAreBuiltAsTheyScrollIntoView)
{
    // The times rise with i and the latest memory is listed first, so 第119条 heads the page and 第0条
    // is the last row.
    std::vector<FavoriteShortcut> many;
    for (int i = 0; i < 120; ++i)
        many.push_back(memory(u"第%1"_s.arg(i), u"条"_s, u"内容 %1"_s.arg(i), 1'700'000'000 + i));
    test::seed(many);
    // Every row item the list has made, in view or in its cache.
    const auto builtRows = [](QQuickItem* root) {
        QList<QQuickItem*> rows;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (item->objectName() == u"memoryRow"_s)
                rows.append(item);
            for (QQuickItem* child : item->childItems())
                visit(child);
        };
        visit(root);
        return rows;
    };
    for (const auto& [mode, size] : {std::pair {u"windowPage"_s, QSize(1000, 760)},
                                     std::pair {u"phonePage"_s, QSize(430, 900)}}) {
        SCOPED_TRACE(mode.toStdString());
        test::QmlScene scene(size);
        QQuickItem* root = load(scene, mode);
        ASSERT_NE(root, nullptr);
        // Rows are created during layout, so a frame must pass before they can be counted.
        scene.render();
        ASSERT_EQ(page->rows().size(), 120);
        // The bounds are wide to fit both window sizes: more than a few rows prove that the list
        // is filled, and fewer than 60 of 120 prove that it was not built whole.
        EXPECT_GT(builtRows(root).size(), 3);
        EXPECT_LT(builtRows(root).size(), 60);
        const QString lastTitle = page->rows().last().toMap().value(u"title"_s).toString();
        // findItem gives the first row of the tree, which has to show the first entry of the
        // model.
        EXPECT_EQ(test::findItem(root, u"memoryRow"_s)->property("title"),
                  page->rows().first().toMap().value(u"title"_s));

        QQuickItem* scroller = findItem(root, u"memoryScroller"_s);
        ASSERT_NE(scroller, nullptr);
        // The card is as tall as all its rows: the page scrolls to the last one.
        const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
        // 120 rows at 40 pixels are 4800. A scroll range beyond that shows that the height
        // accounts for rows that have not been built yet.
        EXPECT_GT(end, 120 * 40);
        // Sets the position directly, without a flick animation. The next frame then builds the
        // rows at the end.
        scroller->setProperty("contentY", end);
        scene.render();
        const QList<QQuickItem*> rows = builtRows(root);
        // A cached row may exist without being shown, so the title alone is not enough: the row
        // must be visible too.
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](QQuickItem* row) {
            return row->isVisible() && row->property("title") == lastTitle;
        })) << lastTitle.toStdString();
        // Still under 60 after the jump, so rows that scrolled out are let go and do not pile up.
        EXPECT_LT(rows.size(), 60);
    }
}

TEST_F(MemoryGallery, DesktopEditorAndSearchSheets)
{
    seedSamples();
    test::QmlScene scene(QSize(1000, 760));
    QQuickItem* root = load(scene, u"windowPage"_s);
    ASSERT_NE(root, nullptr);

    page->add();
    test::renderBothAppearances(scene, *appearance, u"memory-editor-new"_s);
    ASSERT_NE(findItem(root, u"saveButton"_s), nullptr);
    // A new draft has neither subject nor content, so there is nothing valid to save yet.
    EXPECT_FALSE(findItem(root, u"saveButton"_s)->isEnabled());

    page->closeEditor();
    page->edit(idText(office));
    page->editor()->setModifier(u"我家"_s); // the same key as another memory
    // `home` already holds 我家 with 地址, so the save is refused and the editor stays open with the
    // message.
    page->editor()->save();
    ASSERT_EQ(page->editor()->validationError(), u"“我家地址”已存在"_s);
    test::renderBothAppearances(scene, *appearance, u"memory-editor-error"_s);
    EXPECT_NE(findItem(root, u"editorError"_s), nullptr);

    page->closeEditor();
    page->openSearch();
    test::renderBothAppearances(scene, *appearance, u"memory-search-empty"_s);
    page->search()->setQuery(u"地址"_s);
    test::renderBothAppearances(scene, *appearance, u"memory-search"_s);
    EXPECT_NE(findItem(root, u"searchResult"_s), nullptr);
}

TEST_F(MemoryGallery, PhoneStyleEditorAndSearch)
{
    seedSamples();
    test::QmlScene scene(QSize(430, 900));
    QQuickItem* root = load(scene, u"phonePage"_s);
    ASSERT_NE(root, nullptr);
    page->openSearch();
    page->search()->setQuery(u"地址"_s);
    test::renderBothAppearances(scene, *appearance, u"memory-mobile-search"_s);
    // On the phone page the desktop sheet's item is there but empty. The search is drawn
    // elsewhere, so both forms are never up together.
    EXPECT_EQ(findItem(root, u"searchSheet"_s)->childItems().size(), 0);

    page->editFromSearch(idText(office));
    ASSERT_NE(page->editor(), nullptr);
    // The message is set directly, which shows the storage error without making a store fail.
    page->editor()->setValidationError(u"数据存储暂不可用"_s);
    test::renderBothAppearances(scene, *appearance, u"memory-mobile-editor"_s);
    EXPECT_NE(findItem(root, u"editorTitle"_s), nullptr);
    // The message sits under the enabled row, inside the panel.
    QQuickItem* error = findItem(root, u"editorError"_s);
    QQuickItem* enabledSwitch = findItem(root, u"enabledSwitch"_s);
    ASSERT_NE(error, nullptr);
    ASSERT_NE(enabledSwitch, nullptr);
    // The two items may have different parents, so their positions are compared in scene
    // coordinates. y grows downwards, so the larger value is the lower item.
    EXPECT_GT(error->mapToScene({}).y(), enabledSwitch->mapToScene({}).y());
}

TEST_F(MemoryGallery, ContactsPanels)
{
    // `refreshContacts` is empty in this test, so the application's own read runs. Pointing it at
    // the fixture file before the click gives it known contacts.
    MemoryContactSettings::setVCardFilePath(QStringLiteral(VELLIPER_UI_MEMORIES_FIXTURES)
                                            + u"/two-contacts.vcf"_s);
    seedSamples();
    test::QmlScene scene(QSize(1000, 760));
    QQuickItem* root = load(scene, u"windowPage"_s);
    ASSERT_NE(root, nullptr);
    // Turning contacts on first brings up the consent panel. The refresh starts with the click on
    // the allow button below.
    page->setContactsEnabled(true);
    test::renderBothAppearances(scene, *appearance, u"memory-contacts-consent"_s);
    ASSERT_NE(findItem(root, u"allowContactsButton"_s), nullptr);

    test::clickItem(scene, findItem(root, u"allowContactsButton"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !page->contactRefreshAlert().isEmpty(); }));
    test::renderBothAppearances(scene, *appearance, u"memory-contacts-result"_s);
    test::clickItem(scene, findItem(root, u"alertOkButton"_s));
    EXPECT_TRUE(page->contactRefreshAlert().isEmpty());
    // The page the result covered is back, with contacts on.
    EXPECT_NE(findItem(root, u"refreshContactsButton"_s), nullptr);
}

// A refresh that ends while an editor opened meanwhile is up: its result comes over the editor
// and holds the keyboard, so Escape closes the result and leaves the editor with its draft.
TEST_F(MemoryGallery, ARefreshResultOverAnEditorTakesEscape)
{
    // Holds the contact read open until the test lets it end, so the editor is sure to open while
    // the refresh is still running.
    std::promise<void> readMayEnd;
    bool released = false;
    // Runs once from the test body and again from the scope guard. Setting a promise twice throws,
    // so the flag turns the second call into nothing.
    const auto release = [&] {
        if (!std::exchange(released, true))
            readMayEnd.set_value();
    };
    const auto releaseOnReturn = qScopeGuard(release); // the pool's thread waits otherwise
    // A std::function needs a copyable callable. A plain future can only be moved, so the lambda
    // captures a shared one.
    refreshContacts = [ended = readMayEnd.get_future().share()] {
        ended.wait();
        return MemoryContactSnapshotStore::ContactRefreshResult::success(0);
    };
    test::QmlScene scene(QSize(1000, 760));
    QQuickItem* root = load(scene, u"windowPage"_s);
    ASSERT_NE(root, nullptr);
    page->setContactsEnabled(true);
    scene.render();
    test::clickItem(scene, findItem(root, u"allowContactsButton"_s));
    // Cannot race: the read is blocked until release().
    ASSERT_TRUE(page->isRefreshingContacts());

    page->add();
    scene.render();
    ASSERT_NE(page->editor(), nullptr);
    page->editor()->setSubject(u"门禁"_s);
    release();
    ASSERT_TRUE(test::waitUntil([&] { return !page->contactRefreshAlert().isEmpty(); }));
    scene.render();
    test::renderBothAppearances(scene, *appearance, u"memory-contacts-result-over-editor"_s);

    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_TRUE(page->contactRefreshAlert().isEmpty()) << "Escape left the result up";
    ASSERT_NE(page->editor(), nullptr) << "Escape closed the editor beneath the result";
    EXPECT_EQ(page->editor()->subject(), u"门禁"_s);
    // A frame passes between the two key presses, so the result is taken down and the editor has
    // the keyboard before the second Escape.
    scene.render();
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_EQ(page->editor(), nullptr);
}

} // namespace
} // namespace velliper

namespace velliper {
namespace {

// The views hand their buttons to the page as a user presses them (offscreen clicks).
class MemoryPageClicks : public MemoryGallery
{
protected:
    // The sample page with its search opened by its button and `query` typed.
    QQuickItem* searchFor(test::QmlScene& scene, const QString& mode, const QString& query)
    {
        seedSamples();
        QQuickItem* root = load(scene, mode);
        // ASSERT macros need a void function, so failures here are passed on as null for the
        // caller to assert on.
        if (!root)
            return nullptr;
        test::clickItem(scene, findItem(root, u"searchMemoryButton"_s));
        EXPECT_NE(page->search(), nullptr);
        // The EXPECT above does not stop the function, so the pointer is tested again before it is
        // used.
        if (!page->search())
            return nullptr;
        page->search()->setQuery(query);
        // Builds the result rows, so that their edit and delete buttons exist for the caller to
        // click.
        scene.render();
        return root;
    }
};

TEST_F(MemoryPageClicks, DesktopSearchEditClosesTheSheetThenOpensTheEditor)
{
    test::QmlScene scene(QSize(1000, 760));
    QQuickItem* root = searchFor(scene, u"windowPage"_s, u"电话"_s);
    ASSERT_NE(root, nullptr);

    // Delete keeps the sheet and its query.
    test::clickItem(scene, findItem(root, u"searchDeleteButton"_s));
    ASSERT_NE(page->search(), nullptr);
    EXPECT_EQ(page->search()->query(), u"电话"_s);
    EXPECT_EQ(page->rows().size(), 4);
    // 电话 matched a single sample. Deleting it takes the page from five rows to four and leaves the
    // search without results.
    EXPECT_TRUE(page->search()->results().empty());

    page->search()->setQuery(u"地址"_s);
    scene.render();
    test::clickItem(scene, findItem(root, u"searchEditButton"_s));
    EXPECT_EQ(page->search(), nullptr);
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_EQ(page->editor()->subject(), u"地址"_s);
    // The editor's buttons exist after this frame, and not before.
    scene.render();
    ASSERT_NE(findItem(root, u"cancelButton"_s), nullptr);
    test::clickItem(scene, findItem(root, u"cancelButton"_s));
    EXPECT_EQ(page->editor(), nullptr);

    // "关闭" empties the query; the next search starts empty.
    test::clickItem(scene, findItem(root, u"searchMemoryButton"_s));
    ASSERT_NE(page->search(), nullptr);
    // The search was last left through an edit with 地址 typed, and that text is gone as well.
    EXPECT_TRUE(page->search()->query().isEmpty());
    scene.render();
    test::clickItem(scene, findItem(root, u"closeSearchButton"_s));
    EXPECT_EQ(page->search(), nullptr);
}

TEST_F(MemoryPageClicks, EscapeDismissesTheEditorSheetAndRowButtonsReachThePage)
{
    seedSamples();
    test::QmlScene scene(QSize(1000, 760));
    QQuickItem* root = load(scene, u"windowPage"_s);
    ASSERT_NE(root, nullptr);
    test::clickItem(scene, findItem(root, u"editButton"_s));
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_EQ(page->editor()->subject(), u"地址"_s); // the first row: 公司地址
    scene.render();
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_EQ(page->editor(), nullptr);

    test::clickItem(scene, findItem(root, u"deleteButton"_s));
    // The row disappears at once, while the delete on the account side follows asynchronously and
    // is waited for below.
    EXPECT_EQ(page->rows().size(), 4);
    ASSERT_TRUE(test::waitUntil([&] { return calls->deletes.size() == 1; }));
    EXPECT_EQ(calls->deletes[0].first, office.id);
}

TEST_F(MemoryPageClicks, PhoneStyleSearchGivesWayToTheEditor)
{
    test::QmlScene scene(QSize(390, 844));
    QQuickItem* root = searchFor(scene, u"phonePage"_s, u"邮箱"_s);
    ASSERT_NE(root, nullptr);
    test::clickItem(scene, findItem(root, u"searchEditButton"_s));
    EXPECT_EQ(page->search(), nullptr);
    ASSERT_NE(page->editor(), nullptr);
    scene.render();
    EXPECT_EQ(findItem(root, u"queryField"_s), nullptr);
    // The editor's modifier field has the keyboard focus.
    QQuickItem* modifier = findItem(root, u"modifierField"_s);
    ASSERT_NE(modifier, nullptr);
    // The focus is checked on the inner item behind the field's `editor` property, which receives
    // the typed text.
    EXPECT_TRUE(modifier->property("editor").value<QQuickItem*>()->hasActiveFocus());
    test::clickItem(scene, findItem(root, u"cancelButton"_s));
    EXPECT_EQ(page->editor(), nullptr);
}

// The phone-style floating overlays held by the keyboard: the focus starts in the first field,
// Tab goes round the panel's controls (save waits for a valid memory) and Shift+Tab back, and
// Escape closes the overlay.
struct PhoneOverlay
{
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores but
    // no spaces.
    const char* name;
    bool editor; // else the search
    QStringList controls; // in Tab order, from the first field
};

// MemoryGallery already derives from ::testing::Test. TestWithParam would bring in a second Test
// base, so just the parameter interface is added.
class PhoneStyleKeyboard : public MemoryGallery, public ::testing::WithParamInterface<PhoneOverlay>
{
protected:
    // The control of the panel that holds the keyboard focus; empty for none of them.
    QString focusedControl(QQuickItem* root)
    {
        // When the focus is on none of the listed controls, the result is "elsewhere: " with the
        // item's class, or "nothing" without a focus item. Neither equals a control's name, so a
        // failed comparison tells where the focus went.
        const QQuickItem* focus = root->window()->activeFocusItem();
        for (const QString& name : GetParam().controls) {
            const QQuickItem* control = findItem(root, name);
            // The focus often sits on an item inside the control, such as the text input of a
            // field, so descendants count too.
            if (focus && control && (control == focus || control->isAncestorOf(focus)))
                return name;
        }
        return focus ? u"elsewhere: "_s + focus->metaObject()->className() : u"nothing"_s;
    }
};

TEST_P(PhoneStyleKeyboard, TabGoesRoundThePanelAndEscapeClosesIt)
{
    test::QmlScene scene(QSize(390, 844));
    QQuickItem* root = load(scene, u"phonePage"_s);
    ASSERT_NE(root, nullptr);
    if (GetParam().editor)
        page->add();
    else
        page->openSearch();
    scene.render();
    const QStringList& controls = GetParam().controls;
    EXPECT_EQ(focusedControl(root), controls.first());
    // Runs one step past the last control to prove the wrap. With five controls, Tab 5 gives 5 % 5
    // = 0, the first field again.
    for (qsizetype i = 1; i <= controls.size(); ++i) {
        QTest::keyClick(&scene.window(), Qt::Key_Tab);
        EXPECT_EQ(focusedControl(root), controls[i % controls.size()]) << "Tab " << i;
    }
    // The focus is back on the first control, so the first Shift+Tab must wrap to the last one.
    // With five controls the expected indexes are 4, 3, 2, 1, 0.
    for (qsizetype i = controls.size() - 1; i >= 0; --i) {
        // Qt reports Shift+Tab as Key_Backtab with the shift modifier, not as Key_Tab.
        QTest::keyClick(&scene.window(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focusedControl(root), controls[i]) << "Shift+Tab";
    }
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_EQ(page->editor(), nullptr);
    EXPECT_EQ(page->search(), nullptr);
    // Closing has to unload the overlay's content, not just hide it.
    EXPECT_EQ(findItem(root, u"floatingOverlay"_s)->property("item").value<QObject*>(), nullptr);
}

// saveButton is missing from the editor's list because the empty draft keeps it disabled, and Tab
// passes over disabled controls.
INSTANTIATE_TEST_SUITE_P(
    Overlays, PhoneStyleKeyboard,
    ::testing::Values(PhoneOverlay {"Editor",
                                    true,
                                    {u"modifierField"_s, u"subjectField"_s, u"contentField"_s,
                                     u"enabledSwitch"_s, u"cancelButton"_s}},
                      PhoneOverlay {"Search", false, {u"queryField"_s, u"closeSearchButton"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper

// The memory page on the test session's X server, driven as a user would: pointer clicks and
// XTest key presses into the editor, then the store holds what was typed.
#include "MemoryPageTestSupport.h"
#include "design/AppBrandFont.h"
#include "support/QmlScene.h"
#include "support/X11TestInput.h"
#include "support/XTestKeyboard.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

// Last: Xlib's macros clash with Qt's headers.
#include "support/XlibForTests.h"

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// The visible item named `objectName` inside `scope` whose `property` reads `value`.
QQuickItem* findWith(QQuickItem* scope, const QString& objectName, const char* property,
                     const QVariant& value)
{
    if (!scope)
        return nullptr;
    if (scope->isVisible() && scope->objectName() == objectName
        && scope->property(property) == value)
        return scope;
    for (QQuickItem* child : scope->childItems()) {
        if (QQuickItem* found = findWith(child, objectName, property, value))
            return found;
    }
    return nullptr;
}

class MemoryDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "needs the test session's X server";
        ASSERT_TRUE(input.isOpen());
        ASSERT_TRUE(keyboard.isOpen());
        AppBrandFont::registerBundledFonts();
        test::seed({office});
        page = std::make_unique<FavoriteShortcutListView>(test::recordingServices(calls, &clock));
        root = scene.load(
            "import Velliper.Ui\nFavoriteShortcutListView { displayMode: \"windowPage\" }\n",
            {{u"viewModel"_s, QVariant::fromValue(page.get())}});
        ASSERT_NE(root, nullptr);
        scene.window().setPosition(20, 20);
        scene.window().requestActivate();
        ASSERT_TRUE(test::waitUntil([this] { return scene.window().isActive(); }));
        QTest::qWait(200);
    }

    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        input.click(item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        QTest::qWait(100);
    }

    // Waits for the editor sheet and for it to be laid out, so clicks land on its fields.
    void waitForEditor(bool open)
    {
        ASSERT_TRUE(test::waitUntil([&] { return (page->editor() != nullptr) == open; }));
        QTest::qWait(200);
    }

    QQuickItem* item(const QString& objectName)
    {
        QQuickItem* found = test::findItem(scene.window().contentItem(), objectName);
        EXPECT_NE(found, nullptr) << objectName.toStdString();
        return found;
    }

    // Clicks into a field and types ASCII text into it.
    void typeInto(const QString& objectName, const QString& text)
    {
        click(item(objectName));
        ASSERT_TRUE(keyboard.type(text));
        QTest::qWait(50);
    }

    const FavoriteShortcut office
        = test::memory(u"Office"_s, u"Address"_s, u"Hall 5"_s, 1'700'000'000, true,
                       FavoriteShortcut::Kind::ManualText, {u"work address"_s, u"company site"_s});
    std::shared_ptr<test::AccountCalls> calls = std::make_shared<test::AccountCalls>();
    test::FixedWallClock clock;
    test::X11TestInput input;
    test::XTestKeyboard keyboard;
    // The page outlives the scene that shows it.
    std::unique_ptr<FavoriteShortcutListView> page;
    test::QmlScene scene {QSize(1000, 760)};
    QQuickItem* root = nullptr;
};

TEST_F(MemoryDesktop, AddAndEditAMemoryByHand)
{
    // Add: the plus button, three fields, save.
    click(item(u"addMemoryButton"_s));
    waitForEditor(true);
    typeInto(u"modifierField"_s, u"Home"_s);
    typeInto(u"subjectField"_s, u"Wifi"_s);
    typeInto(u"contentField"_s, u"secret-42"_s);
    ASSERT_EQ(page->editor()->modifier(), u"Home"_s);
    ASSERT_EQ(page->editor()->subject(), u"Wifi"_s);
    ASSERT_EQ(page->editor()->content(), u"secret-42"_s);
    click(item(u"saveButton"_s));
    waitForEditor(false);
    const auto added = std::find_if(page->shortcuts().begin(), page->shortcuts().end(),
                                    [](const auto& s) { return s.subject == u"Wifi"_s; });
    ASSERT_NE(added, page->shortcuts().end());
    const auto stored = test::storedMemory(added->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->modifier, u"Home"_s);
    EXPECT_EQ(stored->content, u"secret-42"_s);

    // Edit: the row's pencil, the content extended at its end, save.
    QQuickItem* row = findWith(root, u"memoryRow"_s, "title", u"OfficeAddress"_s);
    ASSERT_NE(row, nullptr);
    click(findWith(row, u"editButton"_s, "visible", true));
    waitForEditor(true);
    EXPECT_EQ(page->editor()->title(), u"编辑记忆"_s);
    click(item(u"contentField"_s));
    input.tap(XK_End);
    ASSERT_TRUE(keyboard.type(u", Room 8"_s));
    QTest::qWait(50);
    ASSERT_EQ(page->editor()->content(), u"Hall 5, Room 8"_s);
    click(item(u"saveButton"_s));
    ASSERT_TRUE(test::waitUntil([this] { return page->editor() == nullptr; }));

    const auto edited = test::storedMemory(office.id);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->content, u"Hall 5, Room 8"_s);
    EXPECT_EQ(edited->aliases(), (QStringList {u"work address"_s, u"company site"_s}));
    EXPECT_TRUE(test::waitUntil([this] { return calls->syncs == 2; }));
}

} // namespace
} // namespace velliper

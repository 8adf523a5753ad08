// The memory page on the test session's X server, driven as a user would: pointer clicks and
// XTest key presses into the editor, then the store holds what was typed; and both editors as a
// screen reader reads them there.
#include "MemoryPageTestSupport.h"
#include "design/AppBrandFont.h"
#include "support/QmlScene.h"
#include "support/X11TestInput.h"
#include "support/XTestKeyboard.h"

#include <QAccessible>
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

// Both memory editors as assistive technology reads them: the fields named by the labels beside
// them and described by their examples, the switch named by its label, and nothing that shows in
// the editor without a name. The session's accessibility bus is on, so the controls take their
// roles as they do for a screen reader.
struct EditorLayout
{
    const char* name;
    const char* mode;
    QSize size;
    const char* holder; // what holds the editor on the page
};

class MemoryEditorAccessibility : public ::testing::TestWithParam<EditorLayout>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "needs the test session's X server";
        ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }, 10000))
            << "the session's accessibility bus is off";
        AppBrandFont::registerBundledFonts();
        page = std::make_unique<FavoriteShortcutListView>(test::recordingServices(calls, &clock));
        root
            = scene.load(u"import Velliper.Ui\nFavoriteShortcutListView { displayMode: \"%1\" }\n"_s
                             .arg(QString::fromLatin1(GetParam().mode))
                             .toUtf8(),
                         {{u"viewModel"_s, QVariant::fromValue(page.get())}});
        ASSERT_NE(root, nullptr);
        scene.window().show();
        page->add();
        scene.render();
    }

    // The showing objects below `node` that belong to `holder`'s items: how many, and the roles
    // of those without a name.
    static int collectUnnamed(QAccessibleInterface* node, const QQuickItem* holder,
                              QStringList& unnamed)
    {
        int read = 0;
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            if (!child || child->state().invisible)
                continue;
            const auto* item = qobject_cast<const QQuickItem*>(child->object());
            if (item && holder->isAncestorOf(item)) {
                ++read;
                if (child->text(QAccessible::Name).trimmed().isEmpty())
                    unnamed.append(QString::number(child->role(), 16));
            }
            read += collectUnnamed(child, holder, unnamed);
        }
        return read;
    }

    std::shared_ptr<test::AccountCalls> calls = std::make_shared<test::AccountCalls>();
    test::FixedWallClock clock;
    std::unique_ptr<FavoriteShortcutListView> page;
    test::QmlScene scene {GetParam().size};
    QQuickItem* root = nullptr;
};

TEST_P(MemoryEditorAccessibility, FieldsAreNamedByTheirLabelsAndDescribedByTheirExamples)
{
    const struct
    {
        QString item;
        QString label;
        QString example;
    } fields[] = {{u"modifierField"_s, u"记住"_s, u"我家"_s},
                  {u"subjectField"_s, u"的"_s, u"地址"_s},
                  {u"contentField"_s, u"内容"_s, u"上海市xx区xx街道"_s}};
    for (const auto& field : fields) {
        QQuickItem* surface = test::findItem(root, field.item);
        ASSERT_NE(surface, nullptr) << field.item.toStdString();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(
            surface->property("editor").value<QQuickItem*>());
        ASSERT_NE(read, nullptr) << field.item.toStdString();
        EXPECT_EQ(read->role(), QAccessible::EditableText) << field.item.toStdString();
        EXPECT_EQ(read->text(QAccessible::Name), field.label) << field.item.toStdString();
        EXPECT_EQ(read->text(QAccessible::Description), field.example) << field.item.toStdString();
    }
    QAccessibleInterface* enabled
        = QAccessible::queryAccessibleInterface(test::findItem(root, u"enabledSwitch"_s));
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(enabled->role(), QAccessible::CheckBox);
    EXPECT_EQ(enabled->text(QAccessible::Name), u"启用"_s);

    const QQuickItem* holder = test::findItem(root, QString::fromLatin1(GetParam().holder));
    ASSERT_NE(holder, nullptr);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&scene.window());
    ASSERT_NE(window, nullptr);
    QStringList unnamed;
    EXPECT_GE(collectUnnamed(window, holder, unnamed), 8); // the fields, the switch, the buttons
    EXPECT_TRUE(unnamed.isEmpty())
        << "roles without a name: " << unnamed.join(u", "_s).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Editors, MemoryEditorAccessibility,
    ::testing::Values(EditorLayout {"Desktop", "windowPage", QSize(1000, 760), "editorSheet"},
                      EditorLayout {"PhoneStyle", "phonePage", QSize(430, 900), "floatingOverlay"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper

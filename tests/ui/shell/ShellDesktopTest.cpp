#include "ShellFakes.h"
#include "UiTestSupport.h"
#include "design/AppBrandFont.h"
#include "design/QmlImportPath.h"
#include "platform/UserDefaults.h"
#include "support/NamedCases.h"
#include "support/QmlScene.h"
#include "support/X11TestInput.h"
#include "support/XTestKeyboard.h"
#include "ui/shell/HostAppView.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::findItem;

constexpr unsigned long kEscape = 0xff1b; // XK_Escape

QPoint screenCentre(const QQuickItem* item)
{
    return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The main window on the test session's X server, driven with XTest clicks as a user would.
class ShellDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "needs the test session's X server";
        ASSERT_TRUE(input.isOpen());
        AppBrandFont::registerBundledFonts();
    }

    // The window with its shell, shown where the window manager reports it; `qml` is the shell
    // with the slots a test fills.
    QQuickItem* load(const QByteArray& qml = "import Velliper.Ui\nHostAppView {}\n")
    {
        ShellServices services;
        services.isSignedIn = [] { return true; };
        services.permissions = std::make_shared<test::FakePermissions>(true, true);
        services.standardDefaults = &UserDefaults::standard();
        view = std::make_unique<HostAppView>(std::move(services));
        QQuickItem* root = scene.load(qml, {{u"view"_s, QVariant::fromValue(view.get())}});
        if (!root)
            return nullptr;
        // Where the window manager put the window is known once it reports the move.
        scene.window().setPosition(20, 20);
        scene.window().requestActivate();
        if (!test::waitUntil([&] { return scene.window().position() == QPoint(20, 20); }))
            return nullptr;
        QTest::qWait(200);
        return root;
    }

    // The page the shell shows.
    QQuickItem* page() const
    {
        QQuickItem* loader = findItem(scene.root(), u"pageLoader"_s);
        return loader && !loader->childItems().isEmpty() ? loader->childItems().first() : nullptr;
    }

    test::X11TestInput input;
    std::unique_ptr<HostAppView> view;
    test::QmlScene scene {QSize(1180, 760)};
};

TEST_F(ShellDesktop, SidebarClicksSwitchPages)
{
    QQuickItem* root = load();
    ASSERT_NE(root, nullptr);
    HostAppView& view = *this->view;

    const QList<SidebarItem> order {SidebarItem::Settings,   SidebarItem::History,
                                    SidebarItem::Dictionary, SidebarItem::Memory,
                                    SidebarItem::Mode,       SidebarItem::Home};
    for (SidebarItem item : order) {
        QQuickItem* button = findItem(root, u"sidebar_"_s + rawValue(item));
        ASSERT_NE(button, nullptr) << rawValue(item).toStdString();
        input.click(screenCentre(button));
        EXPECT_TRUE(test::waitUntil([&] { return view.selectedItem() == item; }))
            << "clicked " << rawValue(item).toStdString();
        QQuickItem* page = findItem(root, u"pageLoader"_s);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(test::waitUntil([&] {
            const auto* loader = page;
            return !loader->childItems().isEmpty();
        }));
        // The settings page first asks its question, over the whole window: answered, the
        // sidebar is there again.
        if (item == SidebarItem::Settings) {
            QQuickItem* decline = nullptr;
            ASSERT_TRUE(test::waitUntil([&] {
                decline = findItem(root, u"declineFullTextLearning"_s);
                return decline != nullptr;
            }));
            input.click(screenCentre(decline));
            EXPECT_TRUE(test::waitUntil(
                [&] { return findItem(root, u"fullTextLearningPrompt"_s) == nullptr; }));
        }
    }
}

// A sheet or popup of a page is modal over the whole window: a click on the sidebar while it is
// open, with something typed in it, is taken by it. It stays with what was typed, the page
// stays, and Escape closes it. The shortcut capture, which holds nothing typed, closes at that
// click instead, and the page stays. The sheets of the program's own pages are its program
// test's; these are the others.
struct SidebarClickCase : test::NamedCase
{
    SidebarItem page;
    // Opens it over `page` as the page's own control would; nothing for one the page opens by
    // itself.
    std::function<void(QQuickItem* page)> open;
    // What shows only while it is open.
    const char* shown;
    // The field typed into; none for one without a field.
    const char* field = "";
    const char* closer = ""; // clicked to close it where Escape does not
    bool closedByTheClick = false;
};

void clickNow(QQuickItem* page, const QString& objectName)
{
    QQuickItem* control = findItem(page, objectName);
    ASSERT_NE(control, nullptr) << objectName.toStdString();
    QMetaObject::invokeMethod(control, "clicked");
}

QObject* pageModel(QQuickItem* page, const char* property)
{
    return page->property(property).value<QObject*>();
}

// The memory page in its phone-style layout, whose editor and search float over the window.
constexpr char kPhoneStyleShell[] = R"(import Velliper.Ui
HostAppView {
    id: host
    memoryPage: Component {
        FavoriteShortcutListView {
            displayMode: "phonePage"
            sheetParent: host.sheetLayer
        }
    }
}
)";

class SidebarClickOverASheet : public ShellDesktop,
                               public ::testing::WithParamInterface<SidebarClickCase>
{
};

TEST_P(SidebarClickOverASheet, KeepsTheSheetThePageAndTheDraft)
{
    const SidebarClickCase& sheet = GetParam();
    QQuickItem* root = load(kPhoneStyleShell);
    ASSERT_NE(root, nullptr);
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    view->select(sheet.page);
    ASSERT_TRUE(test::waitUntil([&] { return page() != nullptr; }));
    if (sheet.open)
        sheet.open(page());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test::waitUntil([&] { return findItem(root, sheet.shown) != nullptr; }))
        << "it did not open";

    const QString field = QString::fromUtf8(sheet.field);
    const auto fieldText = [&] {
        QQuickItem* item = findItem(root, field);
        return item ? item->property("text").toString() : QString();
    };
    if (!field.isEmpty()) {
        ASSERT_TRUE(test::waitUntil([&] {
            QQuickItem* item = findItem(root, field);
            QQuickItem* focus = scene.window().activeFocusItem();
            return item && focus && (item == focus || item->isAncestorOf(focus));
        })) << "the focus is not in "
            << sheet.field;
        ASSERT_TRUE(keyboard.type(u"Home"_s));
        ASSERT_TRUE(test::waitUntil([&] { return fieldText() == u"Home"; }));
    }

    QQuickItem* history = findItem(root, u"sidebar_history"_s);
    ASSERT_NE(history, nullptr);
    QPoint closer;
    if (*sheet.closer) {
        QQuickItem* button = findItem(root, sheet.closer);
        ASSERT_NE(button, nullptr);
        closer = screenCentre(button);
    }
    input.click(screenCentre(history));
    // What comes after the click is handled after it: a key typed on lands in the same field.
    if (!field.isEmpty()) {
        ASSERT_TRUE(keyboard.type(u"s"_s));
        EXPECT_TRUE(test::waitUntil([&] { return fieldText() == u"Homes"; }))
            << "typed on after the click: \"" << fieldText().toStdString() << "\"";
    }
    if (sheet.closedByTheClick) {
        EXPECT_TRUE(test::waitUntil([&] { return findItem(root, sheet.shown) == nullptr; }))
            << "the click did not close it";
        EXPECT_EQ(rawValue(view->selectedItem()).toStdString(), rawValue(sheet.page).toStdString())
            << "the page changed under it";
        return;
    }
    EXPECT_NE(findItem(root, sheet.shown), nullptr) << "closed by the click";

    if (*sheet.closer)
        input.click(closer);
    else
        input.tap(kEscape);
    EXPECT_TRUE(test::waitUntil([&] { return findItem(root, sheet.shown) == nullptr; }))
        << "it did not close";
    EXPECT_EQ(rawValue(view->selectedItem()).toStdString(), rawValue(sheet.page).toStdString())
        << "the page changed under it";
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, SidebarClickOverASheet,
    ::testing::Values(
        SidebarClickCase {{"PhoneStyleMemoryEditor"},
                          SidebarItem::Memory,
                          [](QQuickItem* page) { clickNow(page, u"addMemoryButton"_s); },
                          "modifierField",
                          "modifierField"},
        SidebarClickCase {{"PhoneStyleMemorySearch"},
                          SidebarItem::Memory,
                          [](QQuickItem* page) { clickNow(page, u"searchMemoryButton"_s); },
                          "queryField",
                          "queryField"},
        SidebarClickCase {{"TemplatePopup"},
                          SidebarItem::Home,
                          [](QQuickItem* page) { clickNow(page, u"chip:自定义"_s); },
                          "templateField",
                          "templateField"},
        SidebarClickCase {
            {"ShortcutCapture"},
            SidebarItem::Home,
            [](QQuickItem* page) {
                QMetaObject::invokeMethod(
                    pageModel(page, "viewModel")->property("capture").value<QObject*>(), "open");
            },
            "captureScrim",
            "",
            "",
            true},
        // Asked as the page shows.
        SidebarClickCase {
            {"LearningQuestion"}, SidebarItem::Settings, {}, "fullTextLearningPrompt"},
        SidebarClickCase {{"ClearQuestion"},
                          SidebarItem::Settings,
                          [](QQuickItem* page) {
                              QObject* settings = pageModel(page, "settings");
                              QMetaObject::invokeMethod(settings, "answerFullTextLearningPrompt",
                                                        Q_ARG(bool, false));
                              settings->setProperty("showClearTypingMemoryConfirm", true);
                          },
                          "clearTypingMemoryConfirm"}),
    test::CaseName());

} // namespace
} // namespace velliper

#include "ShellFakes.h"
#include "UiTestSupport.h"
#include "design/AppBrandFont.h"
#include "design/QmlImportPath.h"
#include "platform/UserDefaults.h"
#include "support/QmlScene.h"
#include "support/X11TestInput.h"
#include "ui/shell/HostAppView.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::findItem;

// The main window on the test session's X server, driven with XTest clicks as a user would.
TEST(ShellDesktop, SidebarClicksSwitchPages)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "needs the test session's X server";
    test::X11TestInput input;
    ASSERT_TRUE(input.isOpen());
    AppBrandFont::registerBundledFonts();

    ShellServices services;
    services.isSignedIn = [] { return true; };
    services.permissions = std::make_shared<test::FakePermissions>(true, true);
    services.standardDefaults = &UserDefaults::standard();
    HostAppView view(std::move(services));

    test::QmlScene scene(QSize(1180, 760));
    QQuickItem* root = scene.load("import Velliper.Ui\nHostAppView {}\n",
                                  {{u"view"_s, QVariant::fromValue(&view)}});
    ASSERT_NE(root, nullptr);
    // Where the window manager put the window is known once it reports the move.
    scene.window().setPosition(20, 20);
    scene.window().requestActivate();
    ASSERT_TRUE(test::waitUntil([&] { return scene.window().position() == QPoint(20, 20); }));
    QTest::qWait(200);

    const QList<SidebarItem> order {SidebarItem::Settings,   SidebarItem::History,
                                    SidebarItem::Dictionary, SidebarItem::Memory,
                                    SidebarItem::Mode,       SidebarItem::Home};
    for (SidebarItem item : order) {
        QQuickItem* button = findItem(root, u"sidebar_"_s + rawValue(item));
        ASSERT_NE(button, nullptr) << rawValue(item).toStdString();
        const QPoint target
            = button->mapToGlobal(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        input.click(target);
        EXPECT_TRUE(test::waitUntil([&] { return view.selectedItem() == item; }))
            << "clicked " << rawValue(item).toStdString();
        QQuickItem* page = findItem(root, u"pageLoader"_s);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(test::waitUntil([&] {
            const auto* loader = page;
            return !loader->childItems().isEmpty();
        }));
    }
}

} // namespace
} // namespace velliper

#include "ShellFakes.h"
#include "design/MacBrandFont.h"
#include "design/TavroAppearance.h"
#include "platform/UserDefaults.h"
#include "support/QmlScene.h"
#include "ui/shell/MacHostAppView.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// Items made by repeaters and loaders are not QObject children of the root: search the item tree.
QQuickItem* findItem(QQuickItem* item, const QString& objectName)
{
    if (!item)
        return nullptr;
    if (item->objectName() == objectName && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

// The main window rendered offscreen: every page and overlay loads without a QML warning and is
// written to the gallery in both appearances.
class ShellGallery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MacBrandFont::registerBundledFonts();
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
    }

    MacHostAppView* load(bool signedIn = true, bool mic = true, bool accessibility = true)
    {
        permissions = std::make_shared<test::FakePermissions>(mic, accessibility);
        updates = std::make_shared<test::FakeUpdateFlow>();
        ShellServices services;
        services.isSignedIn = [signedIn] { return signedIn; };
        services.permissions = permissions;
        services.updates = updates;
        services.standardDefaults = &UserDefaults::standard();
        view = std::make_unique<MacHostAppView>(std::move(services));
        QQuickItem* root = scene.load("import Velliper.Ui\nMacHostAppView {}\n",
                                      {{u"view"_s, QVariant::fromValue(view.get())}});
        EXPECT_NE(root, nullptr);
        return view.get();
    }

    void renderBoth(const QString& name)
    {
        appearance->setColorScheme(TavroColorScheme::Light);
        EXPECT_FALSE(QImage(scene.saveRender(u"gallery/%1-light.png"_s.arg(name))).isNull());
        appearance->setColorScheme(TavroColorScheme::Dark);
        EXPECT_FALSE(QImage(scene.saveRender(u"gallery/%1-dark.png"_s.arg(name))).isNull());
        appearance->setColorScheme(TavroColorScheme::Light);
    }

    void click(const QString& objectName)
    {
        QQuickItem* item = findItem(scene.root(), objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                          scene.windowPoint(item, QPointF(item->width() / 2, item->height() / 2)));
    }

    FixedAppearanceSource* appearance = nullptr;
    std::shared_ptr<test::FakePermissions> permissions;
    std::shared_ptr<test::FakeUpdateFlow> updates;
    std::unique_ptr<MacHostAppView> view;
    test::QmlScene scene {QSize(1180, 760)};
};

TEST_F(ShellGallery, EveryPageFromTheSidebar)
{
    load();
    updates->set(true, MacUpdateCheckState::Available);
    for (MacSidebarItem item : allCases<MacSidebarItem>()) {
        click(u"sidebar_"_s + rawValue(item));
        EXPECT_EQ(view->selectedItem(), item);
        renderBoth(u"ui-shell-page-"_s + rawValue(item));
    }
}

TEST_F(ShellGallery, Overlays)
{
    load(false);
    ASSERT_NE(findItem(scene.root(), u"signInOverlay"_s), nullptr);
    renderBoth(u"ui-shell-overlay-sign-in"_s);
    click(u"closeSignInOverlay"_s);
    scene.render();
    EXPECT_EQ(findItem(scene.root(), u"signInOverlay"_s), nullptr);

    scene.load("import QtQuick\nItem {}\n");
    load(true, true, false);
    ASSERT_NE(findItem(scene.root(), u"permissionsOverlay"_s), nullptr);
    renderBoth(u"ui-shell-overlay-permissions"_s);

    scene.load("import QtQuick\nItem {}\n");
    load(true);
    updates->set(true, MacUpdateCheckState::Failed, u"安装包校验失败，请稍后重试。"_s);
    scene.render();
    ASSERT_NE(findItem(scene.root(), u"updateFailureOverlay"_s), nullptr);
    renderBoth(u"ui-shell-overlay-update-failure"_s);
}

} // namespace
} // namespace velliper

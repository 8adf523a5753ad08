#pragma once

#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "support/QmlScene.h"

#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace velliper::test {

// A visible item by object name. Items made by repeaters and loaders are not QObject children of
// the root, so the item tree is searched.
inline QQuickItem* findItem(QQuickItem* item, const QString& objectName)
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

// Writes <build>/gallery/<name>-light.png and -dark.png and leaves the light appearance on.
inline void renderBothAppearances(QmlScene& scene, FixedAppearanceSource& appearance,
                                  const QString& name)
{
    appearance.setColorScheme(TavroColorScheme::Light);
    EXPECT_FALSE(
        QImage(scene.saveRender(QStringLiteral("gallery/%1-light.png").arg(name))).isNull());
    appearance.setColorScheme(TavroColorScheme::Dark);
    EXPECT_FALSE(
        QImage(scene.saveRender(QStringLiteral("gallery/%1-dark.png").arg(name))).isNull());
    appearance.setColorScheme(TavroColorScheme::Light);
}

// A test that renders pages: the brand font registered and the appearance fixed to light, which
// renderBoth() switches for the two images.
class GalleryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppBrandFont::registerBundledFonts();
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
    }
    void renderBoth(QmlScene& scene, const QString& name)
    {
        renderBothAppearances(scene, *appearance, name);
    }

    FixedAppearanceSource* appearance = nullptr;
};

// Clicks the middle of `item` in the scene's window.
inline void clickItem(QmlScene& scene, QQuickItem* item)
{
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                      scene.windowPoint(item, QPointF(item->width() / 2, item->height() / 2)));
}

template<class Condition>
bool waitUntil(Condition condition, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace velliper::test

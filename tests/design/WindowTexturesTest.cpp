// Shapes that look alike share one picture, but each window draws it with a texture of its own
// renderer: with a GPU every window has its own render thread and graphics context, and a texture
// made by one of them means nothing (or another texture) to the others.
#include "design/QmlImportPath.h"
#include "design/TavroShape.h"
#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct ShapeWindow
{
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* scene = nullptr; // deleted before its window
    int frames = 0;
};

// The largest difference of a channel between what the window shows and the shape's whole
// picture over the window's white.
int worstDifference(QQuickWindow& window, const velliper::TavroShape& shape)
{
    const QImage shown = window.grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.drawImage(shape.position(), shape.render());
    }
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                              std::abs(qBlue(a) - qBlue(e))});
        }
    }
    return worst;
}

} // namespace

// Two windows on the X server of $DISPLAY drawn with OpenGL, each showing a shape of the same look;
// then the first window goes and the second draws again. Exit codes: 3 the scene did not load, 4 a
// window drew no frame, 5 a window does not show its shape's picture, 6 the second window does not
// once the first has gone.
VELLIPER_CHILD_MAIN(twoWindowsShowOneLook)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQmlEngine engine;
    velliper::addQmlImportPaths(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Tavro
Item {
    TavroShape {
        objectName: "shape"
        x: 20; y: 20; width: 260; height: 160
        radius: 18
        fillColor: "#3060c0"
        strokeColor: "#e0a020"
        strokeWidth: 2
        shadowColor: "#80000000"
        shadowRadius: 6
        shadowOffsetY: 2
    }
}
)",
                      QUrl());
    std::array<ShapeWindow, 2> windows;
    for (ShapeWindow& shown : windows) {
        shown.window = std::make_unique<QQuickWindow>();
        shown.window->setColor(Qt::white);
        shown.window->resize(300, 200);
        shown.scene = qobject_cast<QQuickItem*>(component.create());
        if (!shown.scene) {
            std::fputs(qPrintable(component.errorString()), stderr);
            return 3;
        }
        shown.scene->setParentItem(shown.window->contentItem());
        QObject::connect(shown.window.get(), &QQuickWindow::frameSwapped, shown.window.get(),
                         [&shown] { ++shown.frames; });
        shown.window->show();
    }
    if (!velliper::test::waitUntil([&] { return windows[0].frames > 0 && windows[1].frames > 0; },
                                   30000))
        return 4;
    const auto shapeOf = [](const ShapeWindow& shown) {
        return shown.scene->findChild<velliper::TavroShape*>(u"shape"_s);
    };
    for (ShapeWindow& shown : windows) {
        if (const int worst = worstDifference(*shown.window, *shapeOf(shown)); worst > 1) {
            std::fprintf(stderr, "a window's shape differs from its picture by %d\n", worst);
            return 5;
        }
    }
    delete windows[0].scene;
    windows[0].window.reset();
    ShapeWindow& staying = windows[1];
    if (const int worst = worstDifference(*staying.window, *shapeOf(staying)); worst > 1) {
        std::fprintf(stderr, "the staying window's shape differs from its picture by %d\n", worst);
        return 6;
    }
    delete staying.scene;
    return 0;
}

namespace velliper {
namespace {

TEST(TavroShapeTextures, EachWindowDrawsTheSharedPictureWithATextureOfItsOwn)
{
    test::PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(server.display()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // A render thread and an OpenGL context per window, as Qt draws with a GPU; on Mesa's software
    // rasteriser it would draw every window on one context by default.
    environment.insert(u"QSG_RENDER_LOOP"_s, u"threaded"_s);
    environment.remove(u"QT_QUICK_BACKEND"_s);
    environment.remove(u"QSG_RHI_BACKEND"_s);
    environment.remove(u"QT_SCALE_FACTOR"_s);
    // Mesa's shader compiler leaves allocations behind; a fault ASan reports must still show.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:exitcode=86"_s);
    auto program = test::startChild(u"twoWindowsShowOneLook"_s, {}, environment,
                                    QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(program->waitForFinished(60000)) << "the program did not end within 60 s";
    ASSERT_EQ(program->exitStatus(), QProcess::NormalExit) << "it crashed";
    EXPECT_EQ(program->exitCode(), 0)
        << "86: a sanitizer's report; 3: the scene did not load; 4: a window drew no frame; 5: a "
           "window does not show its shape's picture; 6: the second window does not once the "
           "first has gone";
}

} // namespace
} // namespace velliper

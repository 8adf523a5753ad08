// The panel's edge as the screen shows it, on an X server of the test's own at the scales of
// common screens. Without a compositor the window's mask cuts the face out and the X server shows
// the window's pixels unblended: every pixel the mask takes in must be the face's own colour. With
// a compositor (the owner of _NET_WM_CM_S0) there is no mask, and the capsule's edge fades into
// transparency with its shadow, for the compositor to blend.
#include "design/AppBrandFont.h"
#include "design/TavroTheme.h"
#include "dictation/panel/FloatingPanelController.h"
#include "foundation/UniqueHandle.h"
#include "platform/x11/X11FloatingWindowHints.h"
#include "support/ChildProcess.h"
#include "support/NamedCases.h"
#include "support/PrivateXServer.h"
#include "support/QmlScene.h"
#include "support/TestEnvironment.h"
#include "support/X11TestInput.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QUuid>

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>
#include <xcb/xcb.h>

using namespace Qt::Literals::StringLiterals;

// The panel's face named by the argument ("capsule": the listening capsule, "recovery": the copy
// recovery panel, "choice": the memory choice), shown as the program shows it on the X server of
// $DISPLAY at the scale of QT_SCALE_FACTOR. Prints the window's id once the face is drawn and the
// X server has it, and stays until a line comes on stdin.
VELLIPER_CHILD_MAIN(showAFace)
{
    using namespace velliper;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    AppBrandFont::registerBundledFonts();
    FloatingPanelController controller({std::make_shared<x11::X11FloatingWindowHints>()});
    controller.prepare();
    QQuickWindow* window = controller.window();
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });
    const QString face = arguments.value(0);
    std::optional<QCoro::Task<std::optional<FavoriteShortcutResolutionOption>>> choice;
    if (face == u"capsule"_s)
        controller.show(VoiceOutputMode::OralTranscript);
    else if (face == u"recovery"_s)
        controller.showCopyRecovery(u"没有插入的一段文字"_s);
    else if (face == u"choice"_s)
        choice = controller.chooseFavoriteShortcut(
            u"发我的邮箱"_s, {{QUuid::createUuid(), u"邮箱"_s, u"name@example.com"_s}});
    else
        return 2;
    if (!test::waitUntil([&] { return window->isExposed() && frames > 0; }, 30000))
        return 3;
    test::spinEventLoop(300);
    xcb_connection_t* connection
        = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const UniqueHandle<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::cout << window->winId() << std::endl;
    std::string line;
    std::getline(std::cin, line);
    controller.dismissImmediately(); // a waiting choice ends
    if (choice)
        QCoro::waitFor(*choice);
    return 0;
}

namespace velliper {
namespace {

struct RimCase : test::NamedCase
{
    const char* face; // the child's argument
    qreal scale;
};

// A channel's difference from a face's colour that is still that colour, to a shade.
constexpr int kShade = 2;
// How far in from the edge of the mask a pixel counts as the rim, in device pixels.
constexpr int kRim = 2;

int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

QRgb over(const QColor& top, const QColor& bottom)
{
    const qreal a = top.alphaF();
    return qRgb(qRound(top.red() * a + bottom.red() * (1 - a)),
                qRound(top.green() * a + bottom.green() * (1 - a)),
                qRound(top.blue() * a + bottom.blue() * (1 - a)));
}

// The colours a face's rim may show: its fill, its outline over the fill, and every blend of the
// two (where the outline covers a pixel in part).
struct RimColours
{
    QRgb fill;
    QRgb outline;

    static RimColours of(const QString& face)
    {
        if (face == u"recovery"_s) {
            const QColor fill = TavroTheme::floatingCapsulePanel.resolved();
            return {fill.rgb(), over(TavroTheme::floatingCapsuleHairline.resolved(), fill)};
        }
        const QColor fill = TavroTheme::floatingCapsuleFill.resolved();
        if (face == u"choice"_s)
            return {fill.rgb(), over(TavroTheme::floatingCapsuleStroke.resolved(), fill)};
        return {fill.rgb(), fill.rgb()};
    }

    // How far `pixel` is from the colours between the fill and the outline, in its worst channel.
    int distance(QRgb pixel) const
    {
        const auto channel = [](int value, int a, int b) {
            return std::max({0, std::min(a, b) - value, value - std::max(a, b)});
        };
        return std::max({channel(qRed(pixel), qRed(fill), qRed(outline)),
                         channel(qGreen(pixel), qGreen(fill), qGreen(outline)),
                         channel(qBlue(pixel), qBlue(fill), qBlue(outline))});
    }
};

class FloatingPanelRim : public ::testing::TestWithParam<RimCase>
{
protected:
    // Shows the face on the private X server; its window's id, 0 when it did not show.
    quint64 showFace()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(server.display()));
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_SCALE_FACTOR"_s, QString::number(GetParam().scale));
        program = test::startChild(u"showAFace"_s, {QString::fromLatin1(GetParam().face)},
                                   environment, QProcess::ForwardedErrorChannel);
        QByteArray id;
        test::waitUntil(
            [&] {
                id += program->readAllStandardOutput();
                return id.contains('\n') || program->state() == QProcess::NotRunning;
            },
            60000);
        return id.trimmed().toULongLong();
    }

    void TearDown() override
    {
        if (!program)
            return;
        program->write("done\n");
        program->closeWriteChannel();
        EXPECT_TRUE(program->waitForFinished(30000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0) << "3: the face was not drawn";
    }

    // For a look at what the screen showed: gallery/panel-rim-<what>-<case>.png in the build
    // folder.
    void keep(const QImage& image, const char* what)
    {
        const QString folder = test::buildDirectory() + u"/gallery"_s;
        QDir().mkpath(folder);
        image.save(folder
                   + u"/panel-rim-%1-%2.png"_s.arg(QLatin1StringView(what),
                                                   QLatin1StringView(GetParam().name)));
    }

    test::PrivateXServer server;
    std::unique_ptr<QProcess> program;
};

class FloatingPanelWithoutCompositor : public FloatingPanelRim
{
};

TEST_P(FloatingPanelWithoutCompositor, EveryPixelOfTheMasksRimIsTheFacesColour)
{
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    test::X11TestInput screen(server.display());
    ASSERT_TRUE(screen.isOpen());
    const quint64 window = showFace();
    ASSERT_NE(window, 0u) << "the face did not show";

    const QRegion mask = screen.shape(window);
    const QRect bounds = mask.boundingRect();
    ASSERT_FALSE(bounds.isEmpty());
    const QImage shown = screen.grab(screen.rootWindow(), screen.shapeOnScreen(window));
    keep(shown, "plain");
    ASSERT_EQ(shown.size(), bounds.size());

    const RimColours colours = RimColours::of(QString::fromLatin1(GetParam().face));
    const auto inMask
        = [&](int x, int y) { return mask.contains(QPoint(x, y) + bounds.topLeft()); };
    int rim = 0;
    int off = 0;
    int worst = 0;
    QPoint worstAt;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (!inMask(x, y))
                continue;
            bool nearEdge = false;
            for (int dy = -kRim; dy <= kRim && !nearEdge; ++dy)
                for (int dx = -kRim; dx <= kRim && !nearEdge; ++dx)
                    nearEdge = !inMask(x + dx, y + dy);
            if (!nearEdge)
                continue;
            ++rim;
            const int d = colours.distance(shown.pixel(x, y));
            off += d > kShade ? 1 : 0;
            if (d > worst) {
                worst = d;
                worstAt = QPoint(x, y);
            }
        }
    }
    ASSERT_GT(rim, 2 * bounds.width()) << "the mask has no rim to look at";
    EXPECT_EQ(off, 0) << off << " of the rim's " << rim << " pixels are not the face's colours; "
                      << "the worst differs by " << worst << " at " << worstAt.x() << ","
                      << worstAt.y() << " of " << shown.width() << "x" << shown.height();
}

INSTANTIATE_TEST_SUITE_P(Faces, FloatingPanelWithoutCompositor,
                         ::testing::Values(RimCase {{"CapsuleAtOne"}, "capsule", 1},
                                           RimCase {{"CapsuleAtOneAndAHalf"}, "capsule", 1.5},
                                           RimCase {{"CapsuleAtTwo"}, "capsule", 2},
                                           RimCase {{"RecoveryAtOneAndAHalf"}, "recovery", 1.5},
                                           RimCase {{"ChoiceAtOneAndAHalf"}, "choice", 1.5}),
                         test::CaseName {});

class FloatingPanelWithCompositor : public FloatingPanelRim
{
};

TEST_P(FloatingPanelWithCompositor, TheCapsulesEdgeFadesIntoTransparencyUnmasked)
{
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    test::X11TestInput screen(server.display());
    ASSERT_TRUE(screen.isOpen());
    ASSERT_TRUE(screen.ownSelection("_NET_WM_CM_S0"));
    const quint64 window = showFace();
    ASSERT_NE(window, 0u) << "the capsule did not show";

    EXPECT_EQ(screen.depth(window), 32) << "no alpha channel";
    const QRect area(QPoint(0, 0), screen.shapeOnScreen(window).size());
    EXPECT_EQ(screen.shape(window), QRegion(area)) << "the window has a mask";
    const QImage drawn = screen.grab(window, area);
    keep(drawn, "composited");
    ASSERT_EQ(drawn.size(), area.size());

    const QRgb capsule = TavroTheme::floatingCapsuleFill.resolved().rgb();
    const qreal scale = GetParam().scale;
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0) << "the window's corner is not transparent";
    // The capsule's own pixels, and those of its edge that it covers in part.
    int opaque = 0;
    int fading = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb pixel = drawn.pixel(x, y);
            const int alpha = qAlpha(pixel);
            if (alpha == 255 && difference(pixel, capsule) <= kShade)
                ++opaque;
            else if (alpha >= 64 && alpha < 255
                     && difference(qUnpremultiply(pixel), capsule) <= 3 * kShade)
                ++fading;
        }
    }
    const qreal pill = FloatingPanelController::capsuleWidth
        * FloatingPanelController::capsuleHeight * scale * scale;
    EXPECT_GT(opaque, pill / 2) << "the capsule is not drawn";
    EXPECT_GE(fading, 8) << "the capsule's edge is not antialiased into transparency";
    // Its shadow below it, 1 point down and blurred.
    const int below
        = qRound((FloatingPanelController::panelHeight + FloatingPanelController::capsuleHeight) / 2
                 * scale)
        + 1;
    EXPECT_GT(qAlpha(drawn.pixel(drawn.width() / 2, below)), 0) << "no shadow";
}

INSTANTIATE_TEST_SUITE_P(Scales, FloatingPanelWithCompositor,
                         ::testing::Values(RimCase {{"One"}, "capsule", 1},
                                           RimCase {{"OneAndAHalf"}, "capsule", 1.5},
                                           RimCase {{"Two"}, "capsule", 2}),
                         test::CaseName {});

} // namespace
} // namespace velliper

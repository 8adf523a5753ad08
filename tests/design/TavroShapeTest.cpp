// A shape on screen is its whole picture, however the item makes it up (a long shape from its two
// ends and a stretched pixel of its middle), and stays so when its properties change; shapes that
// differ only in their lengths share one picture.
#include "design/TavroShape.h"

#include "design/SharedImageCache.h"
#include "support/NamedCases.h"
#include "support/QmlScene.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace velliper {
namespace {

// The same colour as the scene's "#808c96" (0x80 is 128, 0x8c is 140, 0x96 is 150). The two must
// change together: compare() paints the expected picture over this one, so a mismatch would make
// every uncovered pixel differ.
const QColor kBackground(128, 140, 150);

// The window is large enough for the longest shape below: 500 high from y 30 ends at 530 of 560.
// The object name is what the test finds the item by.
const char* const kScene = R"(
import QtQuick
import Tavro
Rectangle {
    width: 720; height: 560
    color: "#808c96"
    TavroShape { objectName: "shape"; x: 24; y: 30 }
}
)";

// Both maps go from property name to value. The case's name sits in the base, which is why each
// case opens with a braced name of its own.
struct ShapeCase : test::NamedCase
{
    QVariantMap shape;
    // Holds only what changes; a property not named here keeps its value from the first map.
    QVariantMap then; // changed after the first render
};

// The largest difference of a channel between the window and the shape's whole picture over the
// background, and how many pixels differ at all.
struct Difference
{
    // Worst over red, green and blue, in steps of 0 to 255. This is what the test judges by; the
    // count of pixels only tells a reader of a failure how far it spreads.
    int largest = 0;
    int pixels = 0;
};

// Builds the expected window by painting shape.render() in one piece at shape.position(), then
// goes through both images pixel by pixel. It reads the shape's present properties, so the window
// must have been rendered after their last change.
Difference compare(const QImage& rendered, const TavroShape& shape)
{
    // Both images are brought to one size and one pixel format, so that their channel values can
    // be compared directly.
    QImage expected(rendered.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(kBackground);
    {
        // The block ends the painter before the image's pixels are read.
        QPainter painter(&expected);
        painter.drawImage(shape.position(), shape.render());
    }
    const QImage actual = rendered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Difference difference;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            // Alpha is left out, since the background under the shape is opaque. A pixel of (128,
            // 140, 150) against (129, 140, 148) gives 2, from blue.
            const int largest
                = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                            std::abs(qBlue(a) - qBlue(e))});
            difference.largest = std::max(difference.largest, largest);
            difference.pixels += largest > 0 ? 1 : 0;
        }
    }
    return difference;
}

class TavroShapeDrawing : public ::testing::TestWithParam<ShapeCase>
{
};

// The change is made on the item that has already been drawn, in the same scene, so the second
// comparison also catches anything left over from the first picture.
TEST_P(TavroShapeDrawing, ShowsItsWholePictureBeforeAndAfterAChange)
{
    const ShapeCase& c = GetParam();
    test::QmlScene scene;
    ASSERT_NE(scene.load(kScene), nullptr);
    auto* shape = scene.find<TavroShape>(QStringLiteral("shape"));
    ASSERT_NE(shape, nullptr);
    // The map hands out its keys sorted, so the properties arrive one at a time in alphabetical
    // order, height before width. Keys must match the declared names exactly: for any other name
    // setProperty only adds a dynamic property to the object.
    for (auto it = c.shape.begin(); it != c.shape.end(); ++it)
        shape->setProperty(it.key().toLatin1().constData(), it.value());
    Difference first = compare(scene.render(), *shape);
    // A shade where the blur's sums ran a different way, nothing more.
    EXPECT_LE(first.largest, 1) << first.pixels << " pixels differ";

    for (auto it = c.then.begin(); it != c.then.end(); ++it)
        shape->setProperty(it.key().toLatin1().constData(), it.value());
    Difference then = compare(scene.render(), *shape);
    // The limit after the change is the same one step a channel as before it.
    EXPECT_LE(then.largest, 1) << then.pixels << " pixels differ after the change";
}

// A card's colours.
QVariantMap card(QVariantMap shape)
{
    // Stroke and shadow are translucent, with alphas of 31 and 60 out of 255 (about 12 and 24
    // percent), so what lies beneath them counts in the compared pixels.
    shape.insert({{QStringLiteral("fillColor"), QColor(251, 250, 248)},
                  {QStringLiteral("strokeColor"), QColor(0, 0, 0, 31)},
                  {QStringLiteral("shadowColor"), QColor(20, 30, 40, 60)}});
    return shape;
}

// Each name tells the first state, then the changed one. The capsule's radius of 40 is more than
// half its height of 48, and its later width of 70 is less than two such radii. The small corners
// of 4 lie under a shadow radius of 12, then 20. The fractional case goes from 233.5 by 120.25 to
// the next whole lengths, 234 by 121.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TavroShapeDrawing,
    ::testing::Values(
        ShapeCase {{"CardLongBothWaysThenRecoloured"},
                   card({{QStringLiteral("width"), 420},
                         {QStringLiteral("height"), 300},
                         {QStringLiteral("radius"), 22},
                         {QStringLiteral("shadowRadius"), 7},
                         {QStringLiteral("shadowOffsetY"), 2}}),
                   {{QStringLiteral("fillColor"), QColor(40, 44, 52)},
                    {QStringLiteral("strokeColor"), QColor(255, 255, 255, 40)}}},
        ShapeCase {{"CapsuleLongAcrossThenShorterThanItsEnds"},
                   card({{QStringLiteral("width"), 300},
                         {QStringLiteral("height"), 48},
                         {QStringLiteral("radius"), 40},
                         {QStringLiteral("shadowRadius"), 4},
                         {QStringLiteral("shadowOffsetY"), 1}}),
                   {{QStringLiteral("width"), 70}}},
        ShapeCase {{"SmallThenLongDown"},
                   card({{QStringLiteral("width"), 30},
                         {QStringLiteral("height"), 28},
                         {QStringLiteral("radius"), 10}}),
                   {{QStringLiteral("height"), 500}}},
        ShapeCase {{"SideShadowThenLargerRadius"},
                   card({{QStringLiteral("width"), 260},
                         {QStringLiteral("height"), 480},
                         {QStringLiteral("radius"), 12},
                         {QStringLiteral("shadowRadius"), 6},
                         {QStringLiteral("shadowOffsetX"), -3},
                         {QStringLiteral("shadowOffsetY"), 4}}),
                   {{QStringLiteral("radius"), 30}, {QStringLiteral("shadowRadius"), 10}}},
        // The blur carries a small corner's shadow far along the edges: the ends take it in.
        ShapeCase {{"SmallCornersUnderAWideShadowThenAWiderOne"},
                   card({{QStringLiteral("width"), 420},
                         {QStringLiteral("height"), 300},
                         {QStringLiteral("radius"), 4},
                         {QStringLiteral("shadowRadius"), 12},
                         {QStringLiteral("shadowOffsetY"), 2}}),
                   {{QStringLiteral("shadowRadius"), 20}}},
        ShapeCase {{"OutlineOfTwoPointsThenOfOne"},
                   {{QStringLiteral("width"), 360},
                    {QStringLiteral("height"), 200},
                    {QStringLiteral("radius"), 16},
                    {QStringLiteral("strokeColor"), QColor(200, 90, 60)},
                    {QStringLiteral("strokeWidth"), 2}},
                   {{QStringLiteral("strokeWidth"), 1}}},
        ShapeCase {{"TranslucentFillOverItsShadowThenWithoutShadow"},
                   card({{QStringLiteral("width"), 400},
                         {QStringLiteral("height"), 260},
                         {QStringLiteral("radius"), 18},
                         {QStringLiteral("fillColor"), QColor(255, 255, 255, 120)},
                         {QStringLiteral("shadowRadius"), 8},
                         {QStringLiteral("shadowOffsetY"), 3}}),
                   {{QStringLiteral("shadowColor"), QColor(Qt::transparent)}}},
        ShapeCase {{"FractionalLengthsThenWhole"},
                   card({{QStringLiteral("width"), 233.5},
                         {QStringLiteral("height"), 120.25},
                         {QStringLiteral("radius"), 16},
                         {QStringLiteral("shadowRadius"), 7},
                         {QStringLiteral("shadowOffsetY"), 2}}),
                   {{QStringLiteral("width"), 234}, {QStringLiteral("height"), 121}}}),
    test::CaseName {});

// Takes the image cache's size with one card shown, then again with three more cards of other
// lengths beside it, and expects no growth.
TEST(TavroShapePictures, ShapesThatDifferOnlyInTheirLengthsShareOnePicture)
{
    // Puts the given cards into a column that declares their common look, and adds the closing
    // brace. Only width and height are left to the caller. QML writes alpha first, so "#1f000000"
    // is black at 31 of 255.
    const auto scene = [](const char* shapes) {
        return QByteArray(R"(
import QtQuick
import Tavro
Column {
    spacing: 10
    component Card: TavroShape {
        radius: 20
        fillColor: "#fbfaf8"
        strokeColor: "#1f000000"
        shadowColor: "#40102030"
        shadowRadius: 7
        shadowOffsetY: 2
    }
)") + shapes + "}";
    };
    // Comes before the first reading, so that pictures left from earlier tests do not count in it.
    SharedImages::releaseUnheld();
    // Stays alive to the end of the test, so its card is still there when the cache is read the
    // second time.
    test::QmlScene one;
    ASSERT_NE(one.load(scene("Card { width: 400; height: 300 }")), nullptr);
    one.render();
    const qsizetype onePicture = SharedImages::kilobytes();
    // Without this, a cache that counted nothing would pass the comparison below as 0 against 0.
    ASSERT_GT(onePicture, 0);

    test::QmlScene many;
    // The first card repeats the one already shown; the second is wider but lower, the third
    // narrower but higher, so both lengths vary in both directions.
    ASSERT_NE(many.load(scene("Card { width: 400; height: 300 }"
                              "Card { width: 640; height: 200 }"
                              "Card { width: 300; height: 520 }")),
              nullptr);
    many.render();
    // A picture for each size would have raised the total.
    EXPECT_EQ(SharedImages::kilobytes(), onePicture);
}

} // namespace
} // namespace velliper

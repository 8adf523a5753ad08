/*
 * Loads short QML snippets built from the Tavro controls into a scene and checks them in three
 * ways: by reading properties, by comparing rendered pixels with colours composited by hand, and
 * by sending mouse, wheel and key events to the window. The fixture gives the process-wide
 * TavroAppearance a fixed light source before each of its tests and keeps a pointer to it, so a
 * test can switch the scheme under a scene that is already loaded. Items are reached through their
 * objectName or through alias properties on the snippet's root. The last tests leave the fixture
 * aside and check the symbol images, the refusal of bad symbol names, and that the scene harness
 * itself turns QML errors and warnings into test failures.
 */
#include "ModalPlacements.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "design/TavroSymbol.h"
#include "design/TavroTheme.h"
#include "support/QmlScene.h"
#include "support/TestEnvironment.h"

#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace velliper {
namespace {

// `top` at `opacity` over the opaque `bottom`.
QColor over(QColor top, double opacity, QColor bottom)
{
    // The colour's own alpha and the extra opacity multiply into one weight. An opaque top at 0.3
    // gives 0.3 of its channel plus 0.7 of the bottom's. The alpha of `bottom` is not read, and
    // the result is opaque, so calls can be nested to stack layers.
    const double a = top.alphaF() * opacity;
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Compares one pixel with a colour, allowing 2 steps of 255 in each channel for the rounding that
// blending brings. Alpha is not compared. `at` indexes the image directly, with no scaling, and
// `what` names the spot when the check fails.
void expectPixel(const QImage& image, QPoint at, QColor expected, const char* what)
{
    const QColor actual = image.pixelColor(at);
    EXPECT_NEAR(actual.red(), expected.red(), 2) << what;
    EXPECT_NEAR(actual.green(), expected.green(), 2) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), 2) << what;
}

// Each test gets its own scene, but the appearance is shared by the whole process. A scheme set by
// one test would therefore carry into the next if SetUp did not install a new light source each
// time.
class TavroComponents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The raw pointer has to be taken before the move, which leaves `source` null.
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
    }

    // The scheme defaults to light whatever scheme the appearance is in, so a test that looks at a
    // dark rendering has to pass Dark to get a token's dark value.
    QColor token(const TavroColor& color, TavroColorScheme scheme = TavroColorScheme::Light)
    {
        return color.resolved(scheme);
    }

    // Takes a point in the item's own coordinates. The press and release go to the window rather
    // than to the item, so the scene's normal hit testing decides what receives them.
    void click(QQuickItem* item, QPointF local)
    {
        QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, scene.windowPoint(item, local));
    }

    // Not owned: the unique_ptr went to TavroAppearance::shared() in SetUp. It is kept only so
    // that tests can call setColorScheme, and must be neither deleted nor used after another
    // source is installed.
    FixedAppearanceSource* appearance = nullptr;
    test::QmlScene scene;
};

// Draws the gallery with every token and symbol name passed in, once per scheme. Both renderings
// come from one loaded scene, so the dark one also proves that the controls follow a change of
// scheme without being reloaded.
TEST_F(TavroComponents, GalleryRendersInLightAndDark)
{
    AppBrandFont::registerBundledFonts();
    QStringList tokenNames;
    for (const TavroToken& token : TavroTheme::tokens())
        tokenNames.append(QString::fromLatin1(token.name));
    QQuickItem* root
        = scene.loadFile(QStringLiteral(VELLIPER_DESIGN_TEST_QML "/TavroGallery.qml"),
                         {{QStringLiteral("tokenNames"), tokenNames},
                          {QStringLiteral("symbolNames"), TavroSymbol::availableNames()}});
    ASSERT_NE(root, nullptr);
    QQuickItem* card = scene.find(QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    // Eight units in from the card's right edge at half its height, away from the rounded corners.
    // The point is worked out once and used for both schemes, which holds only while switching
    // does not move the card.
    const QPoint cardInside
        = scene.windowPoint(card, QPointF(card->width() - 8, card->height() / 2));

    const QString lightPath = scene.saveRender(QStringLiteral("gallery/tavro-light.png"));
    // The picture is read back from the saved file, so a rendering that could not be written shows
    // up here as a null image.
    const QImage light(lightPath);
    ASSERT_FALSE(light.isNull());
    expectPixel(light, QPoint(4, 4), token(TavroTheme::canvas), "light canvas");
    expectPixel(light, cardInside, token(TavroTheme::lightPanel), "light card");

    appearance->setColorScheme(TavroColorScheme::Dark);
    const QString darkPath = scene.saveRender(QStringLiteral("gallery/tavro-dark.png"));
    const QImage dark(darkPath);
    ASSERT_FALSE(dark.isNull());
    expectPixel(dark, QPoint(4, 4), token(TavroTheme::canvas, TavroColorScheme::Dark),
                "dark canvas");
    // At opacity 1 only the panel colour's own alpha counts, so the expected card is that panel
    // blended over the dark canvas.
    expectPixel(dark, cardInside,
                over(token(TavroTheme::darkPanel), 1, token(TavroTheme::darkCanvas)), "dark card");
}

// The scene is loaded afresh for each case, so the click counter starts from 0 every time and the
// expected counts do not add up across cases.
TEST_F(TavroComponents, ButtonRunsItsActionOnlyWhenEnabledAndInsideItsShape)
{
    struct Case
    {
        const char* name;
        bool enabled;
        bool containerEnabled;
        QPointF where; // fraction of the button
        int clicks;
    };
    // On the 200 by 60 button the corner case lands at (2, 1.2). The centre of that corner's arc
    // is (20, 20), about 26 away and beyond the radius of 20, so the point is within the bounding
    // box but outside the shape. The edge case lands at (100, 2.4), where the top edge is
    // straight, and must count.
    const Case cases[] = {
        {"centre", true, true, {0.5, 0.5}, 1},
        {"edge middle", true, true, {0.5, 0.04}, 1},
        {"outside the rounded corner", true, true, {0.01, 0.02}, 0},
        {"disabled itself", false, true, {0.5, 0.5}, 0},
        {"disabled container", true, false, {0.5, 0.5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Item {
    width: 300; height: 120
    property int clicks: 0
    property alias button: button
    property alias container: container
    Item {
        id: container
        anchors.fill: parent
        TavroButton {
            id: button
            x: 20; y: 20
            width: 200; height: 60
            role: TavroControlRole.Primary
            cornerRadius: 20
            text: "保存"
            onClicked: clicks++
        }
    }
}
)");
        ASSERT_NE(root, nullptr);
        auto* button = root->property("button").value<QQuickItem*>();
        button->setEnabled(c.enabled);
        root->property("container").value<QQuickItem*>()->setEnabled(c.containerEnabled);
        click(button, QPointF(button->width() * c.where.x(), button->height() * c.where.y()));
        EXPECT_EQ(root->property("clicks").toInt(), c.clicks);
        // Qt Quick disables an item along with its parent, so either flag is enough to stop the
        // click. The dimming must follow this combined state and not just the button's own flag.
        const bool effectivelyEnabled = c.enabled && c.containerEnabled;
        EXPECT_DOUBLE_EQ(button->opacity(), effectivelyEnabled ? 1.0 : 0.58);
    }
}

// The whole row is disabled through its parent. Foreground and outline must match what
// controlColors returns for the role, while the fill must be the disabled token in the table, and
// the drawn pixel must show that fill dimmed.
TEST_F(TavroComponents, DisabledControlsKeepTextAndOutlineAndTakeTheDisabledFill)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Rectangle {
    width: 420; height: 80
    color: TavroTheme.canvas
    Row {
        x: 10; y: 10; spacing: 10
        enabled: false
        TavroButton { objectName: "primary"; role: TavroControlRole.Primary; width: 90; height: 50 }
        TavroButton { objectName: "secondary"; role: TavroControlRole.Secondary; width: 90; height: 50 }
        TavroButton { objectName: "destructive"; role: TavroControlRole.Destructive; width: 90; height: 50 }
        TavroIconButton { objectName: "edit"; role: TavroControlRole.Edit; size: 50 }
    }
}
)");
    ASSERT_NE(root, nullptr);
    for (const TavroColorScheme scheme : {TavroColorScheme::Light, TavroColorScheme::Dark}) {
        appearance->setColorScheme(scheme);
        // Rendered after the scheme is set and once for all four controls, so every pixel check in
        // the inner loop reads the same frame.
        const QImage image = scene.render();
        const QColor canvas = token(TavroTheme::canvas, scheme);
        struct Expected
        {
            const char* name;
            TavroControlRole role;
            TavroColor disabledFill;
        };
        // The same tokens are expected in both schemes; only the scheme they are resolved with
        // changes.
        for (const Expected& e :
             {Expected {"primary", TavroControlRole::Primary, TavroTheme::lightPrimaryDisabledFill},
              Expected {"secondary", TavroControlRole::Secondary, TavroTheme::lightDisabledFill},
              Expected {"destructive", TavroControlRole::Destructive,
                        TavroTheme::lightDisabledFill},
              Expected {"edit", TavroControlRole::Edit, TavroTheme::lightDisabledFill}}) {
            SCOPED_TRACE(std::string(e.name)
                         + (scheme == TavroColorScheme::Dark ? " dark" : " light"));
            QQuickItem* control = scene.find(QString::fromLatin1(e.name));
            ASSERT_NE(control, nullptr);
            const TavroControlColors colors = TavroTheme::controlColors(e.role, scheme, true);
            EXPECT_EQ(control->property("foregroundColor").value<QColor>(),
                      colors.foreground.resolved(scheme));
            EXPECT_EQ(control->property("strokeColor").value<QColor>(),
                      colors.stroke.resolved(scheme));
            EXPECT_EQ(control->property("backgroundColor").value<QColor>(),
                      e.disabledFill.resolved(scheme));
            // Two blends: the fill over the canvas by its own alpha, then the result over the
            // canvas again at 0.58. With an opaque canvas this equals one blend at alpha times
            // 0.58, so a fill of alpha 0.5 ends up with a weight of 0.29.
            const QColor fill = over(e.disabledFill.resolved(scheme), 1, canvas);
            // Six units in from the left edge at half height: past the outline and clear of the
            // rounded corners, so only the fill is sampled.
            expectPixel(image, scene.windowPoint(control, QPointF(6, control->height() / 2)),
                        over(fill, 0.58, canvas), "disabled fill at reduced opacity");
        }
    }
}

// Pins the primary role to literal colours instead of tokens, so a changed token value fails here
// even when the control and the theme still agree with each other.
TEST_F(TavroComponents, PrimaryControlColoursInBothSchemes)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Rectangle {
    width: 200; height: 80
    color: TavroTheme.canvas
    TavroControlSurface {
        objectName: "surface"
        x: 10; y: 10; width: 180; height: 60
        role: TavroControlRole.Primary
        Item {}
    }
}
)");
    ASSERT_NE(root, nullptr);
    QQuickItem* surface = scene.find(QStringLiteral("surface"));
    struct Case
    {
        TavroColorScheme scheme;
        QColor text;
        QColor fill;
        double fillOpacity;
        QColor stroke;
    };
    // In dark the fill has opacity 0.3, so the canvas shows through: its red of 0xE4 (228) adds
    // about 68, and the canvas supplies the other 0.7. In light the fill is opaque and the canvas
    // has no part in it.
    const Case cases[] = {
        {TavroColorScheme::Light, QColor(0x3B4A63), QColor(0xF6E7CC), 1, QColor(0xE4D5BF)},
        {TavroColorScheme::Dark, QColor(0xFFE6C2), QColor(0xE4AF60), 0.3, QColor(0x3C3C3C)},
    };
    for (const Case& c : cases) {
        appearance->setColorScheme(c.scheme);
        // Read straight after the switch, with no event loop or frame between, so the properties
        // have to update as soon as the scheme changes.
        EXPECT_EQ(surface->property("foregroundColor").value<QColor>(), c.text);
        EXPECT_EQ(surface->property("strokeColor").value<QColor>(), c.stroke);
        const QImage image = scene.render();
        const QColor canvas = token(TavroTheme::canvas, c.scheme);
        expectPixel(image, QPoint(100, 40), over(c.fill, c.fillOpacity, canvas), "fill");
        // The 1-point outline straddles the edge; its inner half is on the first row inside.
        const QColor edge = image.pixelColor(100, 10);
        const QColor fill = over(c.fill, c.fillOpacity, canvas);
        // Only a difference is required, because the outline's pixel is blended with what lies
        // around it and has no simple expected value.
        EXPECT_NE(edge, fill) << "the outline is drawn";
    }
}

TEST_F(TavroComponents, WideButtonSpansItsRowWithTheLabelCentred)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import QtQuick.Layouts
import Tavro
RowLayout {
    width: 400; height: 60
    TavroButton { objectName: "wide"; role: TavroControlRole.Primary; maxWidth: Infinity; text: "继续" }
}
)");
    ASSERT_NE(root, nullptr);
    // Qt Quick layouts may place their items in a later polish step, so the loop runs before the
    // width is read.
    test::spinEventLoop(20);
    QQuickItem* button = scene.find(QStringLiteral("wide"));
    ASSERT_NE(button, nullptr);
    EXPECT_DOUBLE_EQ(button->width(), 400);
    auto* label = button->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr);
    // The label's centre has to fall at 200, half of the 400-wide row, within half a unit. This
    // would catch a button that stretches but leaves its label at the left.
    EXPECT_NEAR(label->x() + label->width() / 2, button->width() / 2, 0.5);
}

// The limits apply to the label's box, and the padding is added outside it: 120 + 2 × 10 = 140 for
// the minimum and 80 + 2 × 10 = 100 for the maximum. The third button, with the same short text
// and no minimum, must be narrower than 140, which shows that the minimum is what widened the
// first.
TEST_F(TavroComponents, ButtonLabelBoxHonoursMinimumAndMaximumWidths)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Column {
    TavroButton { objectName: "min"; text: "好"; minWidth: 120; horizontalPadding: 10 }
    TavroButton { objectName: "max"; text: "一个非常非常非常长的按钮标题"; maxWidth: 80; horizontalPadding: 10 }
    TavroButton { objectName: "free"; text: "好"; horizontalPadding: 10 }
}
)");
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(scene.find(QStringLiteral("min"))->implicitWidth(), 140);
    EXPECT_DOUBLE_EQ(scene.find(QStringLiteral("max"))->implicitWidth(), 100);
    EXPECT_LT(scene.find(QStringLiteral("free"))->implicitWidth(), 140);
}

TEST_F(TavroComponents, IconButtonIsASquareWithItsSymbolCentred)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Item {
    width: 100; height: 100
    TavroIconButton { objectName: "button"; x: 10; y: 10; systemName: "pencil"; role: TavroControlRole.Edit; size: 34; iconSize: 13; cornerRadius: 10 }
}
)");
    ASSERT_NE(root, nullptr);
    QQuickItem* button = scene.find(QStringLiteral("button"));
    // The snippet gives nothing this name; the button names its own inner symbol, and the tests
    // depend on that.
    auto* symbol = scene.find<TavroSymbol>(QStringLiteral("symbol"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(symbol, nullptr);
    EXPECT_DOUBLE_EQ(button->width(), 34);
    EXPECT_DOUBLE_EQ(button->height(), 34);
    EXPECT_DOUBLE_EQ(symbol->pointSize(), 13);
    EXPECT_TRUE(symbol->isValid());
    // The centre is mapped into the button's coordinates, so it holds however deeply the symbol is
    // nested. Half of the 34-unit side is 17.
    const QPointF centre
        = symbol->mapToItem(button, QPointF(symbol->width() / 2, symbol->height() / 2));
    EXPECT_NEAR(centre.x(), 17, 0.5);
    EXPECT_NEAR(centre.y(), 17, 0.5);
    EXPECT_EQ(symbol->color(), token(TavroTheme::lightEditText));
}

// The card takes its size from its content: 160 + 2 × 20 = 200 wide and 60 + 2 × 20 = 100 high.
// Placed at (30, 30), it spans 30 to 130 vertically, which is where the sampled rows 28 and 132
// come from.
TEST_F(TavroComponents, CardInsetsItsContentAndCastsItsShadowDownwards)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Rectangle {
    width: 260; height: 160
    color: TavroTheme.canvas
    TavroCard {
        objectName: "card"
        x: 30; y: 30
        padding: 20
        Rectangle { objectName: "content"; implicitWidth: 160; implicitHeight: 60; color: "transparent" }
    }
}
)");
    ASSERT_NE(root, nullptr);
    QQuickItem* card = scene.find(QStringLiteral("card"));
    QQuickItem* content = scene.find(QStringLiteral("content"));
    const QPointF inset = content->mapToItem(card, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(inset.x(), 20);
    EXPECT_DOUBLE_EQ(inset.y(), 20);
    EXPECT_DOUBLE_EQ(card->width(), 200);
    EXPECT_DOUBLE_EQ(card->height(), 100);

    appearance->setColorScheme(TavroColorScheme::Dark); // the dark shadow is strong enough to see
    const QImage image = scene.render();
    const QColor canvas = token(TavroTheme::darkCanvas);
    // Two points below the card's bottom edge is darker than two points above its top edge.
    const int x = 130;
    EXPECT_LT(image.pixelColor(x, 30 + 100 + 2).lightness(),
              image.pixelColor(x, 30 - 2).lightness());
    // Being darker than the row above is not enough: the shadow must also darken the canvas
    // itself, or a lightened strip above the card would pass.
    EXPECT_LT(image.pixelColor(x, 30 + 100 + 2).lightness(), canvas.lightness());
    expectPixel(image, QPoint(8, 8), canvas, "far from the card");
}

// The hairline must change with the scheme, while a colour given by the caller stays the same in
// both.
TEST_F(TavroComponents, PanelOutlineIsTheGivenColourOrTheHairline)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Row {
    TavroPanelSurface { objectName: "plain"; width: 80; height: 40; cornerRadius: 10 }
    TavroPanelSurface { objectName: "stroked"; width: 80; height: 40; cornerRadius: 10; strokeColor: "#5E8CB8" }
}
)");
    ASSERT_NE(root, nullptr);
    for (const TavroColorScheme scheme : {TavroColorScheme::Light, TavroColorScheme::Dark}) {
        appearance->setColorScheme(scheme);
        const TavroColor hairline = scheme == TavroColorScheme::Dark ? TavroTheme::darkHairline
                                                                     : TavroTheme::lightHairline;
        EXPECT_EQ(
            scene.find(QStringLiteral("plain"))->property("effectiveStrokeColor").value<QColor>(),
            hairline.resolved(scheme));
        EXPECT_EQ(
            scene.find(QStringLiteral("stroked"))->property("effectiveStrokeColor").value<QColor>(),
            QColor(0x5E8CB8));
    }
}

// The field is bound to `value` and writes its edits back to it, so the test covers both
// directions: typing has to reach the root's property, and a value set from outside has to reach
// the field.
TEST_F(TavroComponents, TextFieldEditsItsTextAndSubmitsOnReturn)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Item {
    width: 300; height: 200
    property string value: "初"
    property int submits: 0
    TavroTextField {
        objectName: "field"
        width: 260
        placeholder: "搜索词条"
        text: value
        onTextChanged: value = text
        onAccepted: submits++
    }
}
)");
    ASSERT_NE(root, nullptr);
    auto* field = scene.find(QStringLiteral("field"));
    auto* placeholder = field->findChild<QQuickItem*>(QStringLiteral("placeholder"));
    auto* input = field->findChild<QQuickItem*>(QStringLiteral("edit"));
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(placeholder->isVisible());
    input->forceActiveFocus();
    // Moves the cursor behind the existing character, so that the typed letters are appended and
    // the expected text does not depend on where focusing put the cursor.
    QTest::keyClick(&scene.window(), Qt::Key_End);
    QTest::keyClick(&scene.window(), 'a');
    QTest::keyClick(&scene.window(), 'b');
    EXPECT_EQ(root->property("value").toString(), QStringLiteral("初ab"));
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    EXPECT_EQ(root->property("submits").toInt(), 1);
    EXPECT_EQ(root->property("value").toString(), QStringLiteral("初ab")) << "Return adds no line";

    // Set on the root after typing, so this reaches the input only if the edits have not broken
    // the binding from `value` to the field's text.
    root->setProperty("value", QString());
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(input->property("text").toString(), QString());
}

TEST_F(TavroComponents, VerticalTextFieldGrowsWithItsText)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Item {
    width: 300; height: 400
    TavroTextField { objectName: "field"; width: 200; axis: Qt.Vertical; text: "一行" }
}
)");
    ASSERT_NE(root, nullptr);
    auto* field = scene.find(QStringLiteral("field"));
    const qreal oneLine = field->height();
    field->setProperty(
        "text",
        QStringLiteral(
            "很长的一段文字，会在这个不宽的输入框里换好几行，所以输入框要往下长高才能放得下。"));
    test::spinEventLoop(20);
    // The text wraps to several lines at this width. The factor stays below 2 because any part of
    // the height that does not grow with the lines lowers the ratio.
    EXPECT_GT(field->height(), oneLine * 1.8);
    // Shift+Return starts a new line instead of submitting.
    auto* edit = field->findChild<QQuickItem*>(QStringLiteral("edit"));
    edit->forceActiveFocus();
    QTest::keyClick(&scene.window(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&scene.window(), Qt::Key_Return, Qt::ShiftModifier);
    // Qt's rich text editing enters Shift+Return as the line separator U+2028, which may be
    // reported as a plain newline, so either one counts.
    EXPECT_TRUE(field->property("text").toString().contains(QChar(u'\n'))
                || field->property("text").toString().contains(QChar(0x2028)));
}

// A single space already counts as text and hides the placeholder, so the text must not be trimmed
// before it is tested for emptiness. One short line also leaves the editor at its minimum height
// of 100.
TEST_F(TavroComponents, EditorPlaceholderShowsOnlyWhileTheTextIsEmpty)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Item {
    width: 300; height: 200
    TavroTextEditor { objectName: "editor"; width: 260; placeholder: "写点什么"; minHeight: 100 }
}
)");
    ASSERT_NE(root, nullptr);
    auto* editor = scene.find(QStringLiteral("editor"));
    auto* placeholder = editor->findChild<QQuickItem*>(QStringLiteral("placeholder"));
    auto* textEdit = editor->findChild<QQuickItem*>(QStringLiteral("textEdit"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    const QPointF at = placeholder->mapToItem(editor, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(at.x(), 14);
    EXPECT_DOUBLE_EQ(at.y(), 12);
    // The text itself starts where the placeholder does.
    const QPointF textAt = textEdit->mapToItem(editor,
                                               QPointF(textEdit->property("leftPadding").toReal(),
                                                       textEdit->property("topPadding").toReal()));
    EXPECT_DOUBLE_EQ(textAt.x(), 14);
    EXPECT_DOUBLE_EQ(textAt.y(), 12);

    textEdit->forceActiveFocus();
    QTest::keyClick(&scene.window(), Qt::Key_Space);
    EXPECT_EQ(editor->property("text").toString(), QStringLiteral(" "));
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_DOUBLE_EQ(editor->height(), 100);
}

// Ten lines are put into two editors that differ only in maxHeight. The bounded one stops at 120
// and its content must then exceed the scroller, while the other must pass 120 and keep fitting
// its text.
TEST_F(TavroComponents, EditorScrollsBeyondItsMaximumHeightOrGrowsWithoutOne)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Row {
    TavroTextEditor { objectName: "bounded"; width: 200; minHeight: 60; maxHeight: 120 }
    TavroTextEditor { objectName: "unbounded"; width: 200; minHeight: 60 }
}
)");
    ASSERT_NE(root, nullptr);
    const QString lines = QStringLiteral("一\n二\n三\n四\n五\n六\n七\n八\n九\n十");
    auto* bounded = scene.find(QStringLiteral("bounded"));
    auto* unbounded = scene.find(QStringLiteral("unbounded"));
    EXPECT_DOUBLE_EQ(bounded->height(), 60);
    bounded->setProperty("text", lines);
    unbounded->setProperty("text", lines);
    // The heights depend on the newly laid out text, so the loop runs before they are read.
    test::spinEventLoop(20);
    EXPECT_DOUBLE_EQ(bounded->height(), 120);
    auto* scroller = bounded->findChild<QQuickItem*>(QStringLiteral("scroller"));
    EXPECT_GT(scroller->property("contentHeight").toReal(), scroller->height());
    auto* unboundedText = unbounded->findChild<QQuickItem*>(QStringLiteral("textEdit"));
    EXPECT_GT(unbounded->height(), 120);
    // The editor has to follow the text exactly, with a fixed 16 units around it, so nothing is
    // cut off and no spare space builds up.
    EXPECT_DOUBLE_EQ(unbounded->height(), unboundedText->implicitHeight() + 16);
}

// The scheme is dark before the editor is created, so this checks the colours it starts with and
// not its reaction to a switch.
TEST_F(TavroComponents, EditorColoursInTheDarkScheme)
{
    appearance->setColorScheme(TavroColorScheme::Dark);
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
TavroTextEditor { width: 200; placeholder: "写点什么" }
)");
    ASSERT_NE(root, nullptr);
    auto* textEdit = root->findChild<QQuickItem*>(QStringLiteral("textEdit"));
    auto* placeholder = root->findChild<QQuickItem*>(QStringLiteral("placeholder"));
    EXPECT_EQ(textEdit->property("color").value<QColor>(), QColor(0xF5F7FB));
    const QColor placeholderColour = placeholder->property("color").value<QColor>();
    // rgb() reports full alpha whatever the colour's own alpha is, so the hue is compared here and
    // the transparency separately, with a tolerance for how alpha is stored.
    EXPECT_EQ(placeholderColour.rgb(), QColor(0xAFAFAF).rgb());
    EXPECT_NEAR(placeholderColour.alphaF(), 0.36, 0.01);
    EXPECT_EQ(root->property("backgroundColor").value<QColor>(), QColor(0x2D2D30));
    EXPECT_EQ(root->property("strokeColor").value<QColor>(), QColor(0x3C3C3C));
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from TavroComponents.
class OpenModal : public TavroComponents, public ::testing::WithParamInterface<test::ModalPlacement>
{
};

// What an open modal covers stays drawn and is inert: a click or a wheel turn on it reaches
// nothing beneath (here, over the part of the modal that draws nothing), the focus given to a
// control beneath goes back to the modal, and closed, the modal lets everything through again.
TEST_P(OpenModal, WhatItCoversTakesNoPointerAndKeepsNoFocus)
{
    // The placement's text for %1 and %2 goes round both the mouse area and the modal, so each of
    // them sits in the same kind of surroundings. The modal starts hidden, which lets the test
    // watch it open.
    QQuickItem* root = scene.load(test::placed(QStringLiteral(R"(
import QtQuick
import Tavro
Item {
    width: 400; height: 300
    property int clicks: 0
    property int turns: 0
    property alias beneath: beneath
    property alias modal: modal
    property alias field: field
    %1
    MouseArea {
        id: beneath
        objectName: "beneath"
        anchors.fill: parent
        activeFocusOnTab: true
        onClicked: clicks++
        onWheel: wheel => turns++
    }
    %2
    %1
    TavroModal {
        id: modal
        anchors.fill: parent
        visible: false
        TextInput {
            id: field
            x: 150; y: 130; width: 100; height: 30
            activeFocusOnTab: true
        }
    }
    %2
}
)"),
                                               GetParam()));
    ASSERT_NE(root, nullptr);
    auto* beneath = root->property("beneath").value<QQuickItem*>();
    auto* modal = root->property("modal").value<QQuickItem*>();
    auto* field = root->property("field").value<QQuickItem*>();
    // Left of and above the field, which begins at (150, 130), so the pointer meets a part of the
    // modal that draws nothing.
    const QPoint outsideTheField = scene.windowPoint(root, QPointF(40, 40));
    // Turns the wheel by one notch, which Qt counts as 120. sendEvent delivers the event before it
    // returns, so the counter can be read right away.
    const auto turnTheWheel = [&] {
        QWheelEvent wheel(QPointF(outsideTheField), scene.window().mapToGlobal(outsideTheField), {},
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&scene.window(), &wheel);
    };

    modal->setVisible(true);
    // The focus may move some time after the modal shows, so the test waits. It must also arrive
    // before the next steps, or the later return of focus could not be told from this first move.
    ASSERT_TRUE(test::waitUntil([&] { return field->hasActiveFocus(); }));
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, outsideTheField);
    turnTheWheel();
    EXPECT_EQ(root->property("clicks").toInt(), 0) << "a click reached what the modal covers";
    EXPECT_EQ(root->property("turns").toInt(), 0) << "the wheel reached what the modal covers";
    // Puts the focus beneath by force, as a program could at any time; the modal has to bring it
    // back to the field without further input.
    beneath->forceActiveFocus();
    EXPECT_TRUE(test::waitUntil([&] { return field->hasActiveFocus(); }))
        << "the focus stayed beneath the modal";

    modal->setVisible(false);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, outsideTheField);
    turnTheWheel();
    EXPECT_EQ(root->property("clicks").toInt(), 1);
    EXPECT_EQ(root->property("turns").toInt(), 1);
    beneath->forceActiveFocus();
    // That the focus is not pulled back cannot be waited for as a condition, so a fixed pause
    // gives a late pull time to happen before the check.
    QTest::qWait(50);
    EXPECT_TRUE(beneath->hasActiveFocus());
}

INSTANTIATE_TEST_SUITE_P(Placements, OpenModal, ::testing::ValuesIn(test::kModalPlacements),
                         test::CaseName());

// A form's next step: while the modal holds the focus itself (its step had no field), the first
// field that shows takes the focus, so that the user types on without reaching for it.
TEST_F(TavroComponents, AFieldThatShowsWhileAModalHoldsTheFocusTakesIt)
{
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Item {
    width: 400; height: 300
    property alias modal: modal
    property alias field: field
    TavroModal {
        id: modal
        anchors.fill: parent
        TextInput {
            id: field
            width: 100; height: 30
            activeFocusOnTab: true
            visible: false
        }
    }
}
)");
    ASSERT_NE(root, nullptr);
    auto* modal = root->property("modal").value<QQuickItem*>();
    auto* field = root->property("field").value<QQuickItem*>();
    // The only field is hidden, so the modal holds the focus itself. This is the starting state
    // the test needs before the field appears.
    ASSERT_TRUE(test::waitUntil([&] { return modal->hasActiveFocus(); }));
    scene.render(); // what the opening queued has run: only the field's showing can move the focus

    field->setVisible(true);
    // Each poll also renders, so work that is tied to drawing a frame gets its chance to run.
    EXPECT_TRUE(test::waitUntil([&] {
        scene.render();
        return field->hasActiveFocus();
    })) << "the focus stayed on the modal";
}

TEST(TavroSymbols, EveryNamedSymbolHasAnImage)
{
    // The symbol names the application's views use.
    const char* const names[] = {
        "arrow.clockwise",
        "book.closed",
        "bookmark.fill",
        "calendar",
        "checkmark.circle.fill",
        "chevron.down",
        "chevron.right",
        "doc.on.doc",
        "exclamationmark.triangle.fill",
        "info.circle",
        "keyboard",
        "lightbulb",
        "magnifyingglass",
        "mic",
        "mic.fill",
        "pencil",
        "person.crop.circle",
        "plus",
        "sparkles",
        "text.word.spacing",
        "timer",
        "trash",
        "xmark",
        "xmark.circle.fill",
    };
    const QColor colour(0xB8, 0x92, 0x70);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QImage image = TavroSymbol::render(QString::fromLatin1(name), QSize(32, 32), colour);
        ASSERT_FALSE(image.isNull());
        // Adds up alpha, so a half-covered pixel counts as half. The total is in whole pixels out
        // of 32 × 32 = 1024, and must lie between 40 and three quarters of that, 768: an empty
        // image and a filled square both fail.
        double covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                covered += pixel.alphaF();
                // Only fully opaque pixels must match the colour exactly. Blended ones at the
                // edges may be off by rounding.
                if (pixel.alpha() == 255) {
                    EXPECT_EQ(pixel.rgb(), colour.rgb());
                }
            }
        EXPECT_GT(covered, 40) << "draws something";
        EXPECT_LT(covered, 32 * 32 * 3 / 4) << "is a symbol, not a block";
    }
}

// A name must match a symbol exactly. Those with slashes or dots would leave or wander about the
// symbol folder if pasted into a path: "mic/../trash" leads to a symbol that does exist. Different
// case and a doubled suffix are refused too.
TEST(TavroSymbols, UnknownOrMalformedNamesHaveNoImage)
{
    for (const char* name :
         {"no.such.symbol", "../icons/mic", "mic/../trash", "", "MIC", "mic.svg.svg"})
        EXPECT_TRUE(TavroSymbol::resourcePath(QString::fromLatin1(name)).isEmpty()) << name;
    // Must exist before setName is called, or the warning would be missed.
    test::MessageRecorder messages;
    TavroSymbol symbol;
    symbol.setName(QStringLiteral("no.such.symbol"));
    EXPECT_FALSE(symbol.isValid());
    // Exactly one message, so a bad name is neither passed over in silence nor reported twice.
    // ASSERT stops the test here because constFirst needs a list that is not empty.
    ASSERT_EQ(messages.messages().size(), 1);
    EXPECT_TRUE(messages.messages().constFirst().contains(QStringLiteral("no.such.symbol")));
}

// Tests the harness the other tests rely on. EXPECT_NONFATAL_FAILURE passes only when its
// statement raises exactly one non-fatal failure containing the given text, so a harness that
// ignored a problem would fail here.
TEST(QmlSceneHarness, LoadErrorsAndWarningsFailTheTest)
{
    // The scene lives inside the statement, so a failure raised as late as its destruction is
    // still caught.
    EXPECT_NONFATAL_FAILURE(
        {
            test::QmlScene scene;
            scene.load("import QtQuick\nItem { width: undefinedThing.width }");
        },
        "undefinedThing");
    EXPECT_NONFATAL_FAILURE(
        {
            test::QmlScene scene;
            scene.load("import QtQuick\nItem { Component.onCompleted: console.warn('careful') }");
        },
        "careful");
    EXPECT_NONFATAL_FAILURE(
        {
            test::QmlScene scene;
            scene.load("import QtQuick\nNoSuchType {}");
        },
        "NoSuchType");
    // Here loading succeeds and the warning comes from a later call, so the harness must keep
    // listening after load() returns.
    EXPECT_NONFATAL_FAILURE(
        {
            test::QmlScene scene;
            if (scene.load(
                    "import QtQuick\nItem { function later() { console.warn('afterwards') } }"))
                QMetaObject::invokeMethod(scene.root(), "later");
        },
        "afterwards");
}

} // namespace
} // namespace velliper

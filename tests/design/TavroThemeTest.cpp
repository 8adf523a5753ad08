/*
 * Holds the theme's colours to tables of expected values, first in C++ and then as QML sees them.
 * The C++ tests name the scheme in each call, so they do not depend on the current appearance. The
 * QML tests do: their fixture gives the shared appearance a fixed source that starts light, and
 * they switch it while a scene is loaded, to see values and bindings follow. Expected colours are
 * written as Rgba and mostly checked through expectColor(), which allows alpha a small rounding
 * error.
 */
#include "design/TavroTheme.h"

#include "design/TavroAppearance.h"
#include "support/QmlScene.h"

#include <QQmlEngine>
#include <QQmlProperty>

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace velliper {
namespace {

// Red, green and blue run from 0 to 255, alpha from 0 to 1. The tables fill it by position, so the
// order of the fields matters.
struct Rgba
{
    int red, green, blue;
    double alpha;
};

// Splits 0xRRGGBB into its bytes: 0xE4D5BF becomes 228, 213, 191. Red is not masked, so the top
// byte of the number must be zero; alpha goes in the second argument.
Rgba rgba(quint32 rgb, double alpha = 1)
{
    return {int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF), alpha};
}

// Channels must match exactly, alpha to within one step of 255: an alpha of 0.98 kept in eight
// bits is 250, which reads back as about 0.9804.
void expectColor(const QColor& actual, Rgba expected, const std::string& what)
{
    EXPECT_EQ(actual.red(), expected.red) << what;
    EXPECT_EQ(actual.green(), expected.green) << what;
    EXPECT_EQ(actual.blue(), expected.blue) << what;
    EXPECT_NEAR(actual.alphaF(), expected.alpha, 1.0 / 255) << what;
}

// emplace keeps the first of two tokens with one name, so a duplicate leaves the map smaller than
// the token list. The naming test relies on that.
std::map<std::string, TavroColor> tokensByName()
{
    std::map<std::string, TavroColor> byName;
    for (const TavroToken& token : TavroTheme::tokens())
        byName.emplace(token.name, token.color);
    return byName;
}

TEST(TavroTheme, TokensResolvePerAppearance)
{
    struct Case
    {
        const char* token;
        Rgba light;
        Rgba dark;
    };
    // Rows with the same colour twice, such as floatingCapsuleFill, pin tokens that must not
    // follow the scheme.
    const Case cases[] = {
        {"primaryAccent", {240, 189, 110, 1}, {94, 140, 184, 1}},
        {"lightPanel", {255, 255, 255, 1}, {37, 37, 38, 0.98}},
        {"lightStroke", rgba(0xE4D5BF), rgba(0x4E789A)},
        {"darkStroke", rgba(0x3C3C3C), rgba(0x3C3C3C)},
        {"lightKey", rgba(0xFEFFFE), rgba(0x2D2D30)},
        {"subtleFill", rgba(0xF6E7CC), rgba(0x23313B)},
        {"lightPressed", rgba(0xF6E7CC), rgba(0x2A3D4A)},
        {"floatingCapsuleFill", rgba(0xF6E7CC), rgba(0xF6E7CC)},
        {"lightProgressTrack", rgba(0xEEECEA), rgba(0x3C3C3C, 0.64)},
        {"lightHairline", rgba(0x233047, 0.07), rgba(0xFFFFFF, 0.1)},
        {"lightScrim", rgba(0x233047, 0.28), rgba(0x05070C, 0.42)},
        {"menuText", rgba(0x3B4A63), rgba(0xCCCCCC)},
        {"floatingCapsuleButtonFill", rgba(0xFFFFFF, 0.58), rgba(0xFFFFFF, 0.58)},
        {"transparent", rgba(0x000000, 0), rgba(0x000000, 0)},
    };
    const auto tokens = tokensByName();
    for (const Case& c : cases) {
        // Stops here with the token's name, since at() below would throw for a missing one.
        ASSERT_TRUE(tokens.count(c.token)) << c.token;
        const TavroColor color = tokens.at(c.token);
        expectColor(color.resolved(TavroColorScheme::Light), c.light,
                    std::string(c.token) + " light");
        expectColor(color.resolved(TavroColorScheme::Dark), c.dark, std::string(c.token) + " dark");
    }
}

TEST(TavroTheme, AnythingButDarkResolvesToTheLightSide)
{
    // A value that is not one of the named schemes. The accent's two sides differ, (240, 189, 110)
    // against (94, 140, 184), so falling to the dark side would show.
    const auto unknown = static_cast<TavroColorScheme>(7);
    EXPECT_EQ(TavroTheme::primaryAccent.resolved(unknown),
              TavroTheme::primaryAccent.resolved(TavroColorScheme::Light));
}

TEST(TavroTheme, TokenTableFollowsItsNamingConventions)
{
    const auto tokens = tokensByName();
    // Adding or removing a token means changing this number too.
    EXPECT_EQ(TavroTheme::tokens().size(), 66u);
    EXPECT_EQ(tokens.size(), TavroTheme::tokens().size()) << "token names are unique";
    for (const auto& [name, color] : tokens) {
        // rfind from position 0 can match only at the very start, which makes it a test for a
        // prefix.
        const bool isLight = name.rfind("light", 0) == 0;
        const bool isDark = name.rfind("dark", 0) == 0;
        // The exceptions are listed by name because their prefix would mislead: the two
        // keyboardDark tokens do not start with "dark", and lightCanvas and lightModalPanel are
        // fixed in spite of "light". A new fixed token outside these prefixes has to be added
        // here.
        if (name.rfind("floatingCapsule", 0) == 0 || isDark || name == "transparent"
            || name == "keyboardDarkAccentFill" || name == "keyboardDarkAccentText"
            || name == "lightCanvas" || name == "lightModalPanel")
            EXPECT_FALSE(color.isAdaptive()) << name << " is fixed";
        else
            EXPECT_TRUE(color.isAdaptive()) << name << " is adaptive";
        // The dark member of a pair draws what the light member resolves to in the dark.
        if (isLight && name != "lightCanvas" && name != "lightModalPanel") {
            // Drops the five letters of "light", so lightPressed is looked up as darkPressed.
            const std::string darkName = "dark" + name.substr(5);
            // A light token need not have a dark partner. lightStroke has one but is left to the
            // check after the loop: in the dark it gives 0x4E789A, while darkStroke gives
            // 0x3C3C3C.
            if (!tokens.count(darkName) || name == "lightStroke")
                continue;
            const TavroColor dark = tokens.at(darkName);
            EXPECT_EQ(color.resolved(TavroColorScheme::Dark), dark.resolved(TavroColorScheme::Dark))
                << name << " against " << darkName;
        }
    }
    // The one pair that differs on purpose.
    EXPECT_NE(TavroTheme::lightStroke.resolved(TavroColorScheme::Dark),
              TavroTheme::darkStroke.resolved(TavroColorScheme::Dark));
    // Compares the tokens themselves and not one resolved side, so the two names must stay one
    // colour.
    EXPECT_EQ(TavroTheme::danger, TavroTheme::lightDestructiveText);
}

// The scheme goes in twice, once to choose the colour and once to resolve it. The expected values
// are the foregrounds of the destructive control role below, made slightly translucent.
TEST(TavroTheme, DestructiveTextEmphasisFollowsTheScheme)
{
    expectColor(TavroTheme::destructiveTextEmphasis(TavroColorScheme::Dark)
                    .resolved(TavroColorScheme::Dark),
                rgba(0xF0B6BD, 0.94), "dark");
    expectColor(TavroTheme::destructiveTextEmphasis(TavroColorScheme::Light)
                    .resolved(TavroColorScheme::Light),
                rgba(0x8B2D35, 0.82), "light");
}

// Covers four roles in both schemes. When disabled, the primary role has a fill of its own; the
// other three share one for each scheme, 0xECE8E1 in the light and 0x2A2A2A at 0.82 in the dark.
TEST(TavroTheme, ControlColorsByRole)
{
    struct Case
    {
        TavroControlRole role;
        TavroColorScheme scheme;
        Rgba foreground, background, disabledBackground, stroke;
    };
    const auto light = TavroColorScheme::Light;
    const auto dark = TavroColorScheme::Dark;
    const Case cases[] = {
        {TavroControlRole::Primary, light, rgba(0x3B4A63), rgba(0xF6E7CC), rgba(0xE7E1D9),
         rgba(0xE4D5BF)},
        {TavroControlRole::Primary, dark, rgba(0xFFE6C2), rgba(0xE4AF60, 0.3), rgba(0x303030, 0.76),
         rgba(0x3C3C3C)},
        {TavroControlRole::Secondary, light, rgba(0x56647C), rgba(0xFEFFFE), rgba(0xECE8E1),
         rgba(0xE4D5BF)},
        {TavroControlRole::Secondary, dark, rgba(0xAFAFAF), rgba(0x2D2D30), rgba(0x2A2A2A, 0.82),
         rgba(0x3C3C3C)},
        {TavroControlRole::Destructive, light, rgba(0x8B2D35), rgba(0xF8ECEC), rgba(0xECE8E1),
         rgba(0xE8CACA)},
        {TavroControlRole::Destructive, dark, rgba(0xF0B6BD), rgba(0x3F2428), rgba(0x2A2A2A, 0.82),
         rgba(0x6F3A42)},
        {TavroControlRole::Edit, light, rgba(0x9E6F49), rgba(0xFFF3DC), rgba(0xECE8E1),
         rgba(0xE8CDA7)},
        {TavroControlRole::Edit, dark, rgba(0xC6D7E6), rgba(0x253A4B), rgba(0x2A2A2A, 0.82),
         rgba(0x4E789A)},
    };
    for (const Case& c : cases) {
        // The role appears in messages as its number, so "0 dark foreground" means the role whose
        // enumerator is 0.
        const std::string what
            = std::to_string(int(c.role)) + (c.scheme == dark ? " dark" : " light");
        const TavroControlColors enabled = TavroTheme::controlColors(c.role, c.scheme, true);
        const TavroControlColors disabled = TavroTheme::controlColors(c.role, c.scheme, false);
        expectColor(enabled.foreground.resolved(c.scheme), c.foreground, what + " foreground");
        expectColor(enabled.background.resolved(c.scheme), c.background, what + " background");
        expectColor(enabled.stroke.resolved(c.scheme), c.stroke, what + " stroke");
        expectColor(disabled.background.resolved(c.scheme), c.disabledBackground,
                    what + " disabled background");
        // Disabling changes only the fill.
        EXPECT_EQ(disabled.foreground, enabled.foreground) << what;
        // Like the foreground, compared unresolved, so the table needs no disabled column for
        // either.
        EXPECT_EQ(disabled.stroke, enabled.stroke) << what;
    }
}

// Each test gets a new source that starts light, whatever scheme the one before ended with.
class TavroQmlThemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        // Taken before the move, which leaves the local pointer empty.
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
    }

    // Not owned: the shared appearance holds the source, and this pointer lets a test switch the
    // scheme while its scene is loaded.
    FixedAppearanceSource* appearance = nullptr;
};

TEST_F(TavroQmlThemeTest, ExposesEveryTokenResolvedForTheCurrentAppearance)
{
    test::QmlScene scene;
    // The root's property carries the QML singleton out to C++, where it can be asked for any
    // token by name.
    QQuickItem* root
        = scene.load("import QtQuick\nimport Tavro\nItem { property var theme: TavroTheme }");
    ASSERT_NE(root, nullptr);
    QObject* theme = root->property("theme").value<QObject*>();
    ASSERT_NE(theme, nullptr);
    // One theme object serves both rounds, so its values have to follow the switch without a
    // reload.
    for (const TavroColorScheme scheme : {TavroColorScheme::Light, TavroColorScheme::Dark}) {
        appearance->setColorScheme(scheme);
        EXPECT_EQ(theme->property("dark").toBool(), scheme == TavroColorScheme::Dark);
        for (const TavroToken& token : TavroTheme::tokens()) {
            // A property the object does not have comes back as an invalid QVariant, which tells a
            // missing token from a wrong colour.
            const QVariant value = theme->property(token.name);
            ASSERT_TRUE(value.isValid()) << token.name << " is missing in QML";
            EXPECT_EQ(value.value<QColor>(), token.color.resolved(scheme)) << token.name;
        }
    }
}

// Each binding reads a theme property that changes with the scheme: canvas and lightSecondaryText
// directly, and dark as an argument to the two functions. QML re-evaluates a binding when a
// property it read signals a change, so passing dark in is what makes those calls run again.
TEST_F(TavroQmlThemeTest, BindingsRestyleWhenTheAppearanceChanges)
{
    test::QmlScene scene;
    QQuickItem* root = scene.load(R"(
import QtQuick
import Tavro
Rectangle {
    width: 10; height: 10
    color: TavroTheme.canvas
    property color emphasis: TavroTheme.destructiveTextEmphasis(TavroTheme.dark)
    property color latency: TavroTheme.adaptive(0x6FAE83, 0x79B58B, 1, 1, TavroTheme.dark)
    property color faded: TavroTheme.withOpacity(TavroTheme.lightSecondaryText, 0.3)
}
)");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("color").value<QColor>(), QColor(0xFA, 0xF9, 0xF7));
    expectColor(root->property("emphasis").value<QColor>(), rgba(0x8B2D35, 0.82), "light emphasis");
    expectColor(root->property("latency").value<QColor>(), rgba(0x6FAE83), "light latency");
    // withOpacity keeps the token's colour and sets the alpha: 0x56647C at 0.3 here, and 0xAFAFAF
    // at 0.3 once the scheme is dark.
    expectColor(root->property("faded").value<QColor>(), rgba(0x56647C, 0.3), "light faded");

    // No events are processed between the switch and the checks below, so the bindings must have
    // been updated by the time this call returns.
    appearance->setColorScheme(TavroColorScheme::Dark);
    EXPECT_EQ(root->property("color").value<QColor>(), QColor(0x1E, 0x1E, 0x1E));
    expectColor(root->property("emphasis").value<QColor>(), rgba(0xF0B6BD, 0.94), "dark emphasis");
    expectColor(root->property("latency").value<QColor>(), rgba(0x79B58B), "dark latency");
    expectColor(root->property("faded").value<QColor>(), rgba(0xAFAFAF, 0.3), "dark faded");
}

} // namespace
} // namespace velliper

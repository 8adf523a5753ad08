// The images that the design's items share, let go once no window shows them: what a closed
// window painted goes, what a window still showing paints stays, and a window opened again
// paints as it did.
#include "design/SharedImageCache.h"
#include "design/TavroAppearance.h"
#include "support/NamedCases.h"
#include "support/QmlScene.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace velliper {
namespace {

enum class Window { Page, Panel };

// A page of the main window: cards of several sizes with their shadows, buttons and symbols.
const char* const kPage = R"(
import QtQuick
import Tavro
Column {
    spacing: 12
    padding: 20
    Repeater {
        model: 5
        TavroCard {
            padding: 10
            Item { implicitWidth: 240 + 40 * index; implicitHeight: 60 + 10 * index }
        }
    }
    Row {
        spacing: 8
        TavroButton { text: "保存" }
        TavroIconButton { systemName: "trash" }
        TavroIconButton { systemName: "pencil"; size: 28 }
    }
}
)";

// The floating panel: a capsule with its shadow, and its symbol.
const char* const kPanel = R"(
import QtQuick
import Tavro
Item {
    width: 200; height: 60
    TavroShape {
        anchors.fill: parent
        anchors.margins: 10 - bleed
        radius: 20
        fillColor: TavroTheme.floatingCapsuleFill
        shadowColor: TavroTheme.floatingCapsuleShadow
        shadowRadius: 4
        shadowOffsetY: 1
    }
    TavroSymbol { anchors.centerIn: parent; name: "mic.fill"; pointSize: 14; color: "white" }
}
)";

struct ReleaseCase : test::NamedCase
{
    std::vector<Window> closing; // painted, then closed before the caches let go
    std::vector<Window> showing; // painted and still showing
};

class SharedImagesRelease : public ::testing::TestWithParam<ReleaseCase>
{
protected:
    void SetUp() override
    {
        TavroAppearance::shared().setSource(
            std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light));
    }

    QImage open(Window window)
    {
        auto& scene = scenes[window] = std::make_unique<test::QmlScene>();
        if (!scene->load(window == Window::Page ? kPage : kPanel))
            return QImage();
        return scene->render();
    }

    void close(Window window) { scenes.erase(window); }

    std::map<Window, std::unique_ptr<test::QmlScene>> scenes;
};

TEST_P(SharedImagesRelease, WhatNoWindowShowsGoesAndComesBackAlike)
{
    const ReleaseCase& c = GetParam();
    std::map<Window, QImage> painted;
    for (Window window : c.showing)
        painted[window] = open(window);
    SharedImages::releaseUnheld();
    const qsizetype shown = SharedImages::kilobytes();
    EXPECT_EQ(shown > 0, !c.showing.empty()) << "a window still showing keeps its pictures";

    for (Window window : c.closing)
        painted[window] = open(window);
    ASSERT_GT(SharedImages::kilobytes(), shown);
    for (Window window : c.closing)
        close(window);
    SharedImages::releaseUnheld();
    EXPECT_EQ(SharedImages::kilobytes(), shown);

    for (Window window : c.showing)
        EXPECT_TRUE(scenes[window]->render() == painted[window]) << "still showing";
    for (Window window : c.closing)
        EXPECT_TRUE(open(window) == painted[window]) << "opened again";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SharedImagesRelease,
    ::testing::Values(ReleaseCase {{"PageClosedPanelShowing"}, {Window::Page}, {Window::Panel}},
                      ReleaseCase {{"PanelClosedPageShowing"}, {Window::Panel}, {Window::Page}},
                      ReleaseCase {{"EverythingClosed"}, {Window::Page, Window::Panel}, {}}),
    test::CaseName {});

} // namespace
} // namespace velliper

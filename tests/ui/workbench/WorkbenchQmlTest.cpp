// The workbench page and its two popups load without a warning, render in light and dark into
// the gallery, and drive their view model.
#include "UiTestSupport.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "platform/KeyCodes.h"
#include "support/PrintQString.h"
#include "support/QmlScene.h"
#include "textprocessing/ModeOptionKeys.h"
#include "ui/workbench/VoiceInputCapabilityViewModel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

// Loads the voice input view into an offscreen-sized scene and drives it with clicks, key events
// and property writes. Each test acts on one side and checks the other: a click must reach the
// view model or the stored option, and a view model change must show in the items. SetUp installs
// the fixed appearance source before the view is loaded, and a fatal failure there keeps the test
// body from running. Several tests count on default settings at the start, such as the shortcut 右
// Ctrl + 左 Shift.
class WorkbenchQml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppBrandFont::registerBundledFonts();
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        // The raw pointer is taken before the move hands the source over; tests use it later to
        // switch between light and dark.
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
        root = scene.load(
            "import Velliper.Ui\nVoiceInputCapabilityView { width: 1000; height: 2300 }");
        ASSERT_NE(root, nullptr);
        page = root->property("viewModel").value<VoiceInputCapabilityViewModel*>();
        ASSERT_NE(page, nullptr);
    }

    QQuickItem* item(const QString& objectName)
    {
        // The search starts at the window's content item, not at root, so items placed outside the
        // page's own subtree are found too.
        QQuickItem* found = test::findItem(scene.window().contentItem(), objectName);
        EXPECT_NE(found, nullptr) << objectName.toStdString();
        return found;
    }

    void click(QQuickItem* target)
    {
        // The frame rendered after the click lets the next check and lookup run on the state the
        // click led to.
        test::clickItem(scene, target);
        scene.render();
    }

    test::QmlScene scene {QSize(1000, 2300)};
    FixedAppearanceSource* appearance = nullptr;
    QQuickItem* root = nullptr;
    // This is the view's own view model, not a second one, so QML changes can be checked here
    // directly.
    VoiceInputCapabilityViewModel* page = nullptr;
};

TEST_F(WorkbenchQml, PageRendersAndItsChipsStoreTheirOption)
{
    test::renderBothAppearances(scene, *appearance, u"workbench"_s);
    click(item(u"chip:省略号……"_s));
    EXPECT_EQ(ModeOptionKeys::speakEnding.text(), u"省略号……"_s);
    EXPECT_TRUE(item(u"chip:省略号……"_s)->property("selected").toBool());
    // Checking a chip that was not clicked catches chips that all report themselves selected.
    EXPECT_FALSE(item(u"chip:不加标点"_s)->property("selected").toBool());
    click(item(u"chip:日语"_s));
    EXPECT_EQ(page->translationTargetLanguage(), u"日语"_s);
}

// The labels of the key caps shown under `row`, in order (a row keeps a hidden copy for the
// other state of its button).
QStringList keyCapLabels(QQuickItem* row)
{
    QStringList labels;
    // A lambda cannot name itself, so the recursion goes through a std::function captured by
    // reference.
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (!item->isVisible())
            return;
        // The label is added before the children are visited, so the list follows the order of the
        // item tree. A hidden item has already returned above, which drops its whole subtree.
        if (item->objectName() == u"keyCap")
            labels.append(item->property("label").toString());
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(row);
    return labels;
}

TEST_F(WorkbenchQml, TheShortcutCardNamesTheKeysOfThisKeyboard)
{
    EXPECT_EQ(keyCapLabels(item(u"fnRow"_s)), QStringList {u"右 Ctrl"_s});
    EXPECT_EQ(keyCapLabels(item(u"secondaryRow"_s)), (QStringList {u"右 Ctrl"_s, u"左 Shift"_s}));
    EXPECT_EQ(keyCapLabels(item(u"escRow"_s)), QStringList {u"Esc"_s});
    click(item(u"secondaryKeyCaps"_s));
    ASSERT_TRUE(page->capture()->isActive());
    EXPECT_EQ(page->capture()->hintText(),
              u"默认是 右 Ctrl + 左 Shift。示例：Shift + Space、Super + K。"_s);
    page->capture()->reEnter();
    scene.render();
    EXPECT_EQ(item(u"captureDisplay"_s)->property("text").toString(), u"右 Ctrl + 左 Shift"_s);
    page->capture()->close();
}

TEST_F(WorkbenchQml, ModeMenuOpensOverTheRowsAndStoresTheChoice)
{
    QQuickItem* secondaryRow = item(u"secondaryRow"_s);
    // The lookup is limited to this row, so an item of the same name in another row cannot be
    // picked.
    QQuickItem* button = test::findItem(secondaryRow, u"modeMenuButton"_s);
    click(button);
    // The click further down lands at y = 8 + 2 * 42 + 19 = 111 in list coordinates: past the top
    // 8 and two steps of 42, then 19 into the third row. The point must follow any change to the
    // list's layout.
    QQuickItem* list = test::findItem(secondaryRow, u"modeMenuList"_s);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    // z orders siblings, so the raised row lets its open list paint over the rows after it.
    EXPECT_EQ(secondaryRow->z(), 10);
    appearance->setColorScheme(TavroColorScheme::Light);
    scene.saveRender(u"gallery/workbench-mode-menu-light.png"_s);
    // The third row of the list is "翻译".
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                      scene.windowPoint(list, QPointF(60, 8 + 2 * 42 + 19)));
    scene.render();
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(page->fnSpaceMode(), u"translation"_s);
    EXPECT_EQ(test::findItem(secondaryRow, u"modeMenuTitle"_s)->property("text").toString(),
              u"翻译"_s);
}

TEST_F(WorkbenchQml, TemplatePopupCutsTheFieldAndSaves)
{
    click(item(u"chip:自定义"_s));
    ASSERT_TRUE(page->showCustomTemplatePopup());
    QQuickItem* field = item(u"templateField"_s);
    ASSERT_NE(field, nullptr);
    test::renderBothAppearances(scene, *appearance, u"workbench-template-popup-empty"_s);
    // Nine characters go in and eight must remain, both in the field and in the draft, so 九 is
    // dropped.
    field->setProperty("text", u"一二三四五六七八九"_s);
    EXPECT_EQ(field->property("text").toString(), u"一二三四五六七八"_s);
    EXPECT_EQ(page->customTemplateDraft(), u"一二三四五六七八"_s);
    test::renderBothAppearances(scene, *appearance, u"workbench-template-popup"_s);
    click(item(u"templateSave"_s));
    EXPECT_FALSE(page->showCustomTemplatePopup());
    // Saving does two things: it stores the draft as the custom text and makes 自定义 the chosen
    // template.
    EXPECT_EQ(ModeOptionKeys::writingCustomTemplate.text(), u"一二三四五六七八"_s);
    EXPECT_EQ(page->writingTemplate(), u"自定义"_s);
    scene.render();
    QQuickItem* custom = item(u"chip:自定义"_s);
    EXPECT_TRUE(custom->property("selected").toBool());
    EXPECT_TRUE(custom->property("pencil").toBool());
}

TEST_F(WorkbenchQml, CapturePopupShowsTheCaptureAndCloses)
{
    click(item(u"secondaryKeyCaps"_s));
    ShortcutCapture* capture = page->capture();
    ASSERT_TRUE(capture->isActive());
    test::renderBothAppearances(scene, *appearance, u"workbench-capture-popup"_s);
    // Events go straight into the capture, so no real keyboard is involved. With Shift alone held,
    // the popup shows both the modifier and its error.
    capture->handle(
        {GlobalKeyEvent::Type::FlagsChanged, KeyCode::leftShift, KeyFlag::shift, false});
    scene.render();
    EXPECT_EQ(item(u"captureDisplay"_s)->property("text").toString(), u"Shift"_s);
    EXPECT_TRUE(item(u"captureError"_s)->isVisible());
    test::renderBothAppearances(scene, *appearance, u"workbench-capture-popup-holding"_s);
    // The key press with the Shift flag completes the combination, which can then be saved.
    capture->handle({GlobalKeyEvent::Type::KeyDown, KeyCode::space, KeyFlag::shift, false});
    scene.render();
    EXPECT_EQ(item(u"captureDisplay"_s)->property("text").toString(), u"Shift + Space"_s);
    click(item(u"captureSave"_s));
    EXPECT_FALSE(capture->isActive());
    EXPECT_EQ(page->secondaryKeyCaps(), (QStringList {u"Shift"_s, u"Space"_s}));
}

// A click beside the popup (where the main window's sidebar is) closes it without saving.
TEST_F(WorkbenchQml, ScrimClosesTheCaptureWithoutSaving)
{
    page->capture()->open();
    scene.render();
    QQuickItem* scrim = item(u"captureScrim"_s);
    ASSERT_NE(scrim, nullptr);
    // The point (5, 5) is near the scrim's corner, away from the popup.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, scene.windowPoint(scrim, QPointF(5, 5)));
    EXPECT_FALSE(page->capture()->isActive());
    EXPECT_EQ(page->secondaryKeyCaps(), (QStringList {u"右 Ctrl"_s, u"左 Shift"_s}));
}

} // namespace
} // namespace velliper

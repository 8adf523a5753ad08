/*
 * Loads the shell's QML into an offscreen scene, drives it with clicks and wheel events, and
 * renders the result in both appearances. load() builds a HostAppView on fake services and hands
 * it to the QML; the tests then change the fakes or reportOutcome and look items up by object
 * name. The scene binds to a view that the fixture owns, so a view may only be replaced once the
 * scene has let go of it. Besides rendering, the tests check overlays, dimming, text wrapping and
 * scrolling.
 */
#include "ShellFakes.h"
#include "UiTestSupport.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "platform/UserDefaults.h"
#include "support/NamedCases.h"
#include "support/QmlScene.h"
#include "ui/shell/HostAppView.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::findItem;

// The main window rendered offscreen: every page and overlay loads without a QML warning and is
// written to the gallery in both appearances.
class ShellGallery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppBrandFont::registerBundledFonts();
        // The raw pointer is taken before the move, which hands the source over; renderBoth()
        // needs it later to switch the appearance.
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        appearance = source.get();
        TavroAppearance::shared().setSource(std::move(source));
    }

    // Replaces the fakes and the view as well as the scene's content. For a second call in one
    // test, load a plain Item first, as Overlays does. updateCalls is not cleared and keeps
    // growing.
    HostAppView* load(bool signedIn = true, bool mic = true, bool accessibility = true,
                      const char* qml = "import Velliper.Ui\nHostAppView {}\n")
    {
        permissions = std::make_shared<test::FakePermissions>(mic, accessibility);
        updates = std::make_shared<test::FakeUpdateFlow>(&updateCalls);
        ShellServices services;
        services.isSignedIn = [signedIn] { return signedIn; };
        services.permissions = permissions;
        services.updates = updates;
        services.standardDefaults = &UserDefaults::standard();
        // Reads reportOutcome when a report is sent, so a test can set the outcome before or after
        // load().
        services.sendDiagnosticReport = [this]() -> QCoro::Task<DiagnosticReportOutcome> {
            // A copy: g++ 12 moves from a member named in co_return.
            const DiagnosticReportOutcome outcome = reportOutcome;
            co_return outcome;
        };
        view = std::make_unique<HostAppView>(std::move(services));
        QQuickItem* root = scene.load(qml, {{u"view"_s, QVariant::fromValue(view.get())}});
        // ASSERT_NE needs a function that returns void, so a failed load is only recorded here and
        // the test goes on.
        EXPECT_NE(root, nullptr);
        return view.get();
    }

    void renderBoth(const QString& name) { test::renderBothAppearances(scene, *appearance, name); }

    // The assertion ends this helper only: when the item is missing, the calling test runs on with
    // the failure recorded.
    void click(const QString& objectName)
    {
        QQuickItem* item = findItem(scene.root(), objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        test::clickItem(scene, item);
    }

    DiagnosticReportOutcome reportOutcome {DiagnosticReportOutcome::Kind::Failed,
                                           QStringLiteral("诊断日志生成失败")};
    FixedAppearanceSource* appearance = nullptr;
    std::shared_ptr<test::FakePermissions> permissions;
    std::shared_ptr<test::FakeUpdateFlow> updates;
    QStringList updateCalls; // what was asked of `updates`
    std::unique_ptr<HostAppView> view;
    // Declared last and so destroyed first: the QML items go away before the view they are bound
    // to.
    test::QmlScene scene {QSize(1180, 760)};
};

TEST_F(ShellGallery, EveryPageFromTheSidebar)
{
    load();
    // With an update available the sidebar shows its update button, so the page images include it.
    updates->set(true, ShellUpdateState::Available);
    for (SidebarItem item : allCases<SidebarItem>()) {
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
    // A failed report started here shows its text in the overlay itself.
    click(u"signInOverlayReport"_s);
    // The outcome comes from a coroutine, and the status item is absent until there is a text to
    // show, so the test waits for it.
    ASSERT_TRUE(
        test::waitUntil([&] { return findItem(scene.root(), u"overlayStatus"_s) != nullptr; }));
    EXPECT_EQ(findItem(scene.root(), u"overlayStatus"_s)->property("text").toString(),
              u"诊断日志生成失败"_s);
    renderBoth(u"ui-shell-overlay-sign-in-report-failed"_s);
    click(u"closeSignInOverlay"_s);
    scene.render();
    EXPECT_EQ(findItem(scene.root(), u"signInOverlay"_s), nullptr);

    // Drops the window bound to the old view, which the next load() destroys.
    scene.load("import QtQuick\nItem {}\n");
    load(true, true, false);
    ASSERT_NE(findItem(scene.root(), u"permissionsOverlay"_s), nullptr);
    renderBoth(u"ui-shell-overlay-permissions"_s);

    scene.load("import QtQuick\nItem {}\n");
    load(true);
    // Published after loading, so the overlay has to come up through changed() and not from the
    // initial state.
    updates->set(true, ShellUpdateState::Failed, u"安装包校验失败，请稍后重试。"_s);
    scene.render();
    ASSERT_NE(findItem(scene.root(), u"updateFailureOverlay"_s), nullptr);
    renderBoth(u"ui-shell-overlay-update-failure"_s);
}

// A page's sheet dims the whole window, the sidebar included, as the word editor's backdrop does
// (the memory page's dimmed only the page).
struct DimmingCase : test::NamedCase
{
    SidebarItem page;
    // Clicked in turn to open the sheet.
    QStringList opening;
    // The gallery name of the open sheet; a string literal, so the pointer stays valid while the
    // parameters are kept.
    const char* gallery;
};

// Adds the parameter through WithParamInterface because ShellGallery already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class PageSheet : public ShellGallery, public ::testing::WithParamInterface<DimmingCase>
{
};

TEST_P(PageSheet, DimsTheSidebarToo)
{
    const DimmingCase& sheet = GetParam();
    load();
    click(u"sidebar_"_s + rawValue(sheet.page));
    // The settings page asks its question first.
    if (findItem(scene.root(), u"declineFullTextLearning"_s))
        click(u"declineFullTextLearning"_s);
    // No case opens the history page, so this row is never the selected one and its colour should
    // change only through the backdrop.
    QQuickItem* sidebar = findItem(scene.root(), u"sidebar_history"_s);
    ASSERT_NE(sidebar, nullptr);
    const QPoint inTheSidebar = scene.windowPoint(sidebar, {4, 4});
    // Sampled after the settings question is declined: that question covers the whole window and
    // would darken the reference colour.
    const QColor before = scene.render().pixelColor(inTheSidebar);
    for (const QString& control : sheet.opening)
        click(control);
    const QColor covered = scene.render().pixelColor(inTheSidebar);
    // A backdrop over the page alone would leave both samples equal, and the strict comparison
    // would fail.
    EXPECT_LT(covered.lightness(), before.lightness())
        << "the sidebar under the sheet: " << covered.name().toStdString() << ", before "
        << before.name().toStdString();
    renderBoth(QString::fromUtf8(sheet.gallery));
}

// The inner braces fill the NamedCase base; then come the page, the buttons to click and the
// gallery name. The two memory cases start on the same page and differ in the button.
INSTANTIATE_TEST_SUITE_P(Sheets, PageSheet,
                         ::testing::Values(DimmingCase {{"MemoryEditor"},
                                                        SidebarItem::Memory,
                                                        {u"addMemoryButton"_s},
                                                        "ui-shell-sheet-memory-editor"},
                                           DimmingCase {{"MemorySearch"},
                                                        SidebarItem::Memory,
                                                        {u"searchMemoryButton"_s},
                                                        "ui-shell-sheet-memory-search"},
                                           DimmingCase {{"WordEditor"},
                                                        SidebarItem::Dictionary,
                                                        {u"addWord"_s},
                                                        "ui-shell-sheet-word-editor"},
                                           DimmingCase {{"AccountSheet"},
                                                        SidebarItem::Settings,
                                                        {u"accountRow"_s},
                                                        "ui-shell-sheet-account"}),
                         test::CaseName());

// A report no mail program took says where it was written, its long path wrapped inside the
// overlay's panel and inside the settings footer.
TEST_F(ShellGallery, ASavedReportSaysWhereItIs)
{
    // Only a text for the fake outcome, long enough to need wrapping; the test writes nothing to
    // this path.
    const QString saved = u"诊断日志已保存到 /home/user/.cache/桥岚输入法/tmp/VelliperDiagnostics/"
                          u"桥岚输入法诊断日志-2025-03-07T08-15-30Z.zip，请作为附件发送至 "
                          u"support@norvessa.com"_s;
    reportOutcome = {DiagnosticReportOutcome::Kind::Saved, saved};
    load(false);
    click(u"signInOverlayReport"_s);
    ASSERT_TRUE(
        test::waitUntil([&] { return findItem(scene.root(), u"overlayStatus"_s) != nullptr; }));
    scene.render();
    QQuickItem* status = findItem(scene.root(), u"overlayStatus"_s);
    EXPECT_EQ(status->property("text").toString(), saved);
    const QQuickItem* panel = findItem(scene.root(), u"signInPanel"_s);
    // Mapped into the panel's coordinates, where the panel spans 0 to width(), the text's right
    // edge must not pass the panel's.
    EXPECT_LE(status->mapRectToItem(panel, status->boundingRect()).right(), panel->width());
    renderBoth(u"ui-shell-overlay-sign-in-report-saved"_s);

    click(u"closeSignInOverlay"_s);
    click(u"sidebar_settings"_s);
    // With false the outcome goes to the settings page's status line, with true to the sign-in
    // overlay's.
    view->sendDiagnosticReport(false);
    ASSERT_TRUE(test::waitUntil([&] { return view->settingsReportStatus() == saved; }));
    scene.render();
    QQuickItem* footerStatus = findItem(scene.root(), u"reportStatus"_s);
    ASSERT_NE(footerStatus, nullptr);
    EXPECT_EQ(footerStatus->property("text").toString(), saved);
    const QQuickItem* footer = footerStatus->parentItem();
    EXPECT_LE(footerStatus->width(), footer->width());
    // The width check alone would also pass for a text cut to a single line.
    EXPECT_GT(footerStatus->property("lineCount").toInt(), 1) << "wrapped, not cut";
    renderBoth(u"ui-shell-page-settings-report-saved"_s);
}

// The smallest window the program fits to a screen it is made for (1280 x 1024 at a scale of 1.5,
// less the window manager's frame): every page renders there for review, and the sidebar, taller
// than the window, scrolls to its footer, whose update button can then be pressed.
TEST_F(ShellGallery, TheSmallestFittedWindowScrollsTheSidebarToItsFooter)
{
    // 1280 / 1.5 is about 853 and 1024 / 1.5 about 683, so 845 x 659 leaves about 8 and 24 for the
    // frame.
    load(true, true, true, "import Velliper.Ui\nHostAppView { width: 845; height: 659 }\n");
    ASSERT_NE(scene.root(), nullptr);
    updates->set(true, ShellUpdateState::Available);
    for (SidebarItem item : allCases<SidebarItem>()) {
        click(u"sidebar_"_s + rawValue(item));
        renderBoth(u"ui-shell-smallest-page-"_s + rawValue(item));
    }
    // The settings page, shown last, asks its question over the whole window first.
    click(u"declineFullTextLearning"_s);

    QQuickItem* button = findItem(scene.root(), u"sidebarUpdateButton"_s);
    ASSERT_NE(button, nullptr);
    const QRectF window(QPointF(), scene.window().size());
    // Renders first, so that the geometry reflects the last wheel turn. contains() wants the whole
    // button inside, so a partly visible one keeps the loop scrolling.
    const auto inWindow = [&] {
        scene.render();
        return window.contains(button->mapRectToScene(button->boundingRect()));
    };
    const QPoint overTheSidebar = scene.windowPoint(scene.root(), QPointF(140, 400));
    // At most 20 turns, so a sidebar that does not scroll fails the assertion below and does not
    // hang the test. Qt counts wheel angles in eighths of a degree: -120 is one 15-degree notch
    // downwards.
    for (int turn = 0; turn < 20 && !inWindow(); ++turn) {
        QWheelEvent wheel(QPointF(overTheSidebar), scene.window().mapToGlobal(overTheSidebar), {},
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&scene.window(), &wheel);
    }
    ASSERT_TRUE(inWindow()) << "the update button stays below the window";
    renderBoth(u"ui-shell-smallest-sidebar-scrolled"_s);
    test::clickItem(scene, button);
    // Selecting the settings page has logged refresh requests too, so the test looks for the one
    // entry and does not compare the whole list.
    EXPECT_TRUE(updateCalls.contains(u"update.download(sidebar_update_button)"_s))
        << updateCalls.join(u", "_s).toStdString();
}

} // namespace
} // namespace velliper

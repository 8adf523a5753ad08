/*
 * Loads the real statistics page offscreen, reads a few of its items by object name and writes one
 * light and one dark image per test. The sources inherited from StatisticsSources are filled
 * first, load() then builds the view model and hands it to the QML page, and renderBoth() comes
 * last. Expected texts and widths follow from the quota: included plus add-on time against the
 * time used.
 */
#include "StatisticsTestSupport.h"
#include "UiTestSupport.h"
#include "records/RecordSettingKeys.h"
#include "support/QmlScene.h"
#include "ui/statistics/StatisticsPageModel.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::asset;
using test::findItem;

// The statistics page offscreen, in both appearances: loads without a QML warning.
class StatisticsGallery : public test::GalleryTest, public test::StatisticsSources
{
protected:
    QQuickItem* load()
    {
        model = make();
        QQuickItem* root
            = scene.load("import Velliper.Ui\nStatisticsPage { width: 900; height: 1000 }\n",
                         {{u"viewModel"_s, QVariant::fromValue(model.get())}});
        // A function that returns a value cannot use ASSERT_NE, so the tests check the root again
        // before they dereference what findItem() returns.
        EXPECT_NE(root, nullptr);
        return root;
    }

    std::unique_ptr<StatisticsPageModel> model;
    // Declared after model so that it is destroyed first: the page holds a raw pointer to the
    // model.
    test::QmlScene scene {QSize(900, 1000)};
};

TEST_F(StatisticsGallery, NewInstallation)
{
    QQuickItem* root = load();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(findItem(root, u"usageLine"_s)->property("text").toString(), u"0m / 8h"_s);
    // findItem() skips invisible items, so a hidden bar counts as absent too.
    EXPECT_EQ(findItem(root, u"usageBarUsed"_s), nullptr) << "nothing used, no used part";
    EXPECT_EQ(findItem(root, u"addOnLegend"_s), nullptr);
    EXPECT_EQ(findItem(root, u"modeBarFill"_s), nullptr);
    renderBoth(scene, u"ui-statistics-empty"_s);
}

TEST_F(StatisticsGallery, SignedInWithAProfileAndExtraQuota)
{
    user = u"u1"_s;
    words = 128;
    UsageStatisticsKeys::totalDictationWords().set(48210);
    assets = {asset(u"u1"_s, u"oralTranscript"_s, 5400), asset(u"u1"_s, u"writtenCleanup"_s, 2200),
              asset(u"u1"_s, u"translation"_s, 35), asset(u"u1"_s, u"aiWriting"_s, 900)};
    // Quota 36000 + 7200 = 43200 s (12h), used 21000 + 600 = 21600 s (6h), hence 50% and a
    // half-filled bar.
    accountProfile = test::profile(36000, 1800, 7200, 21000, 600);
    accountProfile->lifetimeUsageSeconds = 123456;
    accountProfile->todayUsageSeconds = 2700;
    QQuickItem* root = load();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(findItem(root, u"usageLine"_s)->property("text").toString(), u"6h / 12h"_s);
    EXPECT_EQ(findItem(root, u"usagePercent"_s)->property("text").toString(), u"50%"_s);
    QQuickItem* bar = findItem(root, u"usageBar"_s);
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(findItem(root, u"usageBarUsed"_s)->width(), bar->width() / 2, 0.5);
    EXPECT_NE(findItem(root, u"addOnLegend"_s), nullptr);
    renderBoth(scene, u"ui-statistics-profile"_s);
}

} // namespace
} // namespace velliper

/*
 * Loads the real history page from QML and checks the items it puts on the screen, then has the
 * scene rendered under a name for each state. A case fills the history first, and load() then
 * makes the model and hands it to the page as its view model. Items are looked up by object name
 * in tree order, so the same index in two lists means the same row, with the newest transcription
 * at 0.
 */
#include "HistoryTestSupport.h"
#include "UiTestSupport.h"
#include "support/QmlScene.h"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The history page offscreen, in both appearances: loads without a QML warning.
class HistoryGallery : public test::GalleryTest, public test::HistoryFixture
{
protected:
    // The page gets a bare pointer to the model, so the fixture owns the model for as long as the
    // page is up. Loading again would replace the model under a page that is still there.
    QQuickItem* load()
    {
        model = makeModel();
        QQuickItem* root
            = scene.load("import Velliper.Ui\nHistoryPage { width: 900; height: 900 }\n",
                         {{u"viewModel"_s, QVariant::fromValue(model.get())}});
        EXPECT_NE(root, nullptr);
        return root;
    }

    // Items of the item tree (repeaters' delegates are not QObject children), in tree order.
    static void collect(QQuickItem* item, const QString& objectName, QList<QQuickItem*>& found)
    {
        // An item's visibility in Qt Quick takes in that of its parents, so the items inside a
        // hidden part are left out too.
        if (item->objectName() == objectName && item->isVisible())
            found.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, objectName, found);
    }
    QList<QQuickItem*> visibleItems(const QString& objectName) const
    {
        QList<QQuickItem*> found;
        collect(scene.root(), objectName, found);
        return found;
    }

    std::unique_ptr<HistoryPageModel> model;
    // Declared after the model, so it is destroyed first and the page goes before the model it is
    // bound to.
    test::QmlScene scene {QSize(900, 900)};
};

TEST_F(HistoryGallery, Empty)
{
    QQuickItem* root = load();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(test::findItem(root, u"historyEmpty"_s), nullptr);
    renderBoth(scene, u"ui-history-empty"_s);
}

TEST_F(HistoryGallery, CopiedFailedAndRetryingRows)
{
    // Rows run from newest to oldest, so this first recording ends up as row 3, the retrying one
    // as row 2, the long text as row 1 and the short text as row 0.
    keepFailedDictation(12.4);
    const VoiceRecoveryItem retrying = keepFailedDictation(4.0);
    history->writer().upsertSucceeded(
        u"今天下午三点在三楼会议室开项目周会，请大家提前准备好本周的进展和下周的计划，"
        u"会后把纪要发到群里。另外提醒一下，周五之前需要提交季度报销单据。"_s,
        {}, {}, u"writtenCleanup"_s, u"mac_voice"_s, std::nullopt, {}, VoiceAssetStatus::Succeeded,
        18);
    history->writer().upsertSucceeded(u"好的，收到，我马上处理。"_s, {}, {}, u"oralTranscript"_s,
                                      u"mac_voice"_s, std::nullopt, {}, VoiceAssetStatus::Succeeded,
                                      2);
    history->writer().markRetrying(retrying.id, retrying.audioSeconds);
    QQuickItem* root = load();
    ASSERT_NE(root, nullptr);
    // Row 0 is a finished transcription, so activating it copies the text and brings up its badge.
    model->activate(history->items().at(0).id);

    EXPECT_EQ(visibleItems(u"historyRow"_s).size(), 4);
    EXPECT_EQ(visibleItems(u"historyDivider"_s).size(), 3) << "none after the last row";
    const auto actions = visibleItems(u"historyAction"_s);
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[2]->isEnabled()) << "the retrying row";
    EXPECT_TRUE(actions[3]->isEnabled()) << "a failed row";
    // Each row has its badge item all the time and shows it by opacity, so four are found although
    // one row was copied.
    const auto badges = visibleItems(u"copiedBadge"_s);
    ASSERT_EQ(badges.size(), 4);
    // The opacity is waited for, as it need not reach 1 in the same turn of the event loop as the
    // copy.
    EXPECT_TRUE(test::waitUntil([&] { return badges[0]->opacity() == 1.0; }));
    EXPECT_EQ(badges[1]->opacity(), 0.0);
    renderBoth(scene, u"ui-history-rows"_s);

    // Moves the test's own clock to the end of the badge's 1.3 seconds, with no real waiting.
    scheduler->advance(1300ms);
    EXPECT_EQ(model->copiedItemID(), QString());
}

// A typed line break, which the service's texts carry as backslash and "n", shows as a line
// break, never as the escape, and is copied so.
TEST_F(HistoryGallery, ALineBreakShowsAsALineBreak)
{
    // The doubled backslash puts two characters into the text, a backslash and an "n". The strings
    // expected below have one real line break in that place.
    history->writer().upsertSucceeded(u"明天上午九点开会\\n请带上季度报表"_s, {}, {},
                                      u"oralTranscript"_s, u"mac_voice"_s, std::nullopt, {},
                                      VoiceAssetStatus::Succeeded, 4);
    ASSERT_NE(load(), nullptr);
    const auto texts = visibleItems(u"historyText"_s);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0]->property("text").toString(), u"明天上午九点开会\n请带上季度报表"_s);
    // Exactly two lines also tells that neither half wraps at this page width.
    EXPECT_EQ(texts[0]->property("lineCount").toInt(), 2);
    renderBoth(scene, u"ui-history-line-break"_s);
    model->activate(history->items().at(0).id);
    EXPECT_EQ(copied, QStringList {u"明天上午九点开会\n请带上季度报表"_s});
}

} // namespace
} // namespace velliper

// The real `velliper` program read as a screen reader reads it: the main window's pages over the
// test session's accessibility bus. The history page names itself and lists every transcription
// as a list item with its text, its time and its button; the statistics page reads its figures
// with their titles.
#include "DictationProgramFixture.h"
#include "support/AccessibilityTree.h"

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using test::AccessibleNode;

class AccessibilityProgramTest : public test::DictationProgramTest
{
protected:
    // Transcriptions in the history, newest last, as dictations left them.
    void seedHistory(const QStringList& texts)
    {
        TranscriptionHistoryStore history(
            {.assets = std::make_shared<VoiceAssetStore>(VoiceAssetStore::defaultMacDirectory()),
             .currentUserID = [] {
                 return std::optional(QString::fromUtf16(test::StandInTestAccount::kUserID));
             }});
        for (const QString& text : texts) {
            ASSERT_TRUE(history.writer().upsertSucceeded(text, text, text, u"oralTranscript"_s,
                                                         u"mac_voice"_s, std::nullopt, u"英语"_s,
                                                         VoiceAssetStatus::Succeeded, 2.0));
        }
    }

    // The main window brought forward as a user does (the program started again), and the page
    // of the sidebar item `page`, clicked.
    void openPage(test::Program& program, const QString& page)
    {
        test::Program second({}, bundle->program());
        ASSERT_TRUE(second.waitForExit()) << second.output().toStdString();
        ASSERT_TRUE(clickInMainWindow(program.pid(), page))
            << "no sidebar item " << page.toStdString();
    }

    // The main window's tree once `ready` holds for it.
    std::optional<AccessibleNode>
    windowWhen(qint64 pid, const std::function<bool(const AccessibleNode&)>& ready)
    {
        std::optional<AccessibleNode> tree;
        test::waitUntil(
            [&] {
                tree = test::accessibleWindow(pid, kMainWindow);
                return tree && ready(*tree);
            },
            20000);
        return tree;
    }

    static bool isNamed(const AccessibleNode& node, const QString& role, const QString& name)
    {
        return node.role == role && node.name == name;
    }

    static QString describe(const AccessibleNode& node, int depth = 0)
    {
        QString text = QString(depth * 2, u' ') + node.role + u" \""_s + node.name + u"\"\n"_s;
        for (const AccessibleNode& child : node.children)
            text += describe(child, depth + 1);
        return text;
    }
};

TEST_F(AccessibilityProgramTest, TheHistoryPageIsReadAsAListOfTranscriptions)
{
    const QStringList texts {u"第一条听写的内容"_s, u"第二条：明天下午三点开会"_s,
                             u"第三条 with some English"_s};
    seedHistory(texts);
    ASSERT_FALSE(HasFatalFailure());
    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    openPage(program, u"历史"_s);
    ASSERT_FALSE(HasFatalFailure());

    const auto tree = windowWhen(program.pid(), [](const AccessibleNode& window) {
        return window.find([](const AccessibleNode& n) { return n.role == u"list item"; });
    });
    ASSERT_TRUE(tree) << "no main window on the accessibility bus";
    const QString seen = describe(*tree);

    // The page's title and subtitle are read as texts.
    EXPECT_TRUE(tree->find([](const AccessibleNode& n) {
        return n.role != u"push button" && n.role != u"page tab" && n.name == u"历史" && n.showing;
    })) << seen.toStdString();
    EXPECT_TRUE(tree->find([](const AccessibleNode& n) {
        return n.role != u"list" && n.name == u"最近20条语音输入";
    })) << seen.toStdString();

    // One list, one item per transcription, each named by its text and time and holding its copy
    // button.
    const AccessibleNode* list = tree->find(
        [](const AccessibleNode& n) { return isNamed(n, u"list"_s, u"最近20条语音输入"_s); });
    ASSERT_NE(list, nullptr) << seen.toStdString();
    const auto items
        = list->findAll([](const AccessibleNode& n) { return n.role == u"list item"; });
    ASSERT_EQ(items.size(), texts.size()) << seen.toStdString();
    const QRegularExpression time(u"，\\d\\d月\\d\\d日 \\d\\d:\\d\\d$"_s);
    for (const QString& text : texts) {
        const auto named = list->findAll([&](const AccessibleNode& n) {
            return n.role == u"list item" && n.name.startsWith(text + u"，"_s);
        });
        ASSERT_EQ(named.size(), 1) << text.toStdString() << "\n" << seen.toStdString();
        EXPECT_TRUE(time.match(named.first()->name).hasMatch())
            << named.first()->name.toStdString();
        EXPECT_TRUE(named.first()->find([](const AccessibleNode& n) {
            return isNamed(n, u"push button"_s, u"复制"_s);
        })) << describe(*named.first()).toStdString();
    }
}

TEST_F(AccessibilityProgramTest, TheStatisticsPageReadsItsFiguresWithTheirTitles)
{
    seedHistory({u"一段听写"_s});
    ASSERT_FALSE(HasFatalFailure());
    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    openPage(program, u"统计"_s);
    ASSERT_FALSE(HasFatalFailure());

    const auto tree = windowWhen(program.pid(), [](const AccessibleNode& window) {
        return window.find(
            [](const AccessibleNode& n) { return n.name.startsWith(u"总听写时长："); });
    });
    ASSERT_TRUE(tree) << "no main window on the accessibility bus";
    const QString seen = describe(*tree);
    for (const QString& title :
         {u"总听写时长"_s, u"今日听写时长"_s, u"听写字数"_s, u"词典数量"_s}) {
        const AccessibleNode* figure = tree->find([&](const AccessibleNode& n) {
            return n.name.startsWith(title + u"："_s) && n.name.size() > title.size() + 1;
        });
        EXPECT_NE(figure, nullptr) << title.toStdString() << "\n" << seen.toStdString();
    }
    const AccessibleNode* modes = tree->find(
        [](const AccessibleNode& n) { return isNamed(n, u"list"_s, u"使用各模式的时长"_s); });
    ASSERT_NE(modes, nullptr) << seen.toStdString();
    EXPECT_EQ(modes->findAll([](const AccessibleNode& n) { return n.role == u"list item"; }).size(),
              4)
        << seen.toStdString();
    EXPECT_TRUE(tree->find([](const AccessibleNode& n) { return n.name == u"本月用量"; }))
        << seen.toStdString();
}

} // namespace
} // namespace velliper

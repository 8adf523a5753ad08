// The real `velliper` program read as a screen reader reads it: the main window's pages and the
// floating panel over the test session's accessibility bus. The history page names itself and
// lists every transcription as a list item with its text, its time and its button; the statistics
// page reads its figures with their titles. The fields of the sign-in overlay and of the word
// editor are editable text objects named by their placeholder and holding what was typed, the
// memory sheet's by their labels; no button there or on the settings page, the account card
// included, is without a name. What the floating panel says is announced while the focus stays
// where it was.
#include "DictationProgramFixture.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "support/AccessibilityTree.h"
#include "support/XTestKeyboard.h"

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using test::AccessibleNode;

constexpr unsigned long kEscape = 0xff1b; // XK_Escape

class AccessibilityProgramTest : public test::DictationProgramTest
{
protected:
    // Transcriptions in the history, newest last, as dictations left them.
    void seedHistory(const QStringList& texts)
    {
        TranscriptionHistoryStore history(
            {.assets = std::make_shared<VoiceAssetStore>(VoiceAssetStore::defaultDirectory()),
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
        QString text = QString(depth * 2, u' ') + node.role + u" \""_s + node.name + u"\""_s;
        if (!node.description.isEmpty())
            text += u" (\""_s + node.description + u"\")"_s;
        if (node.showing)
            text += u" showing"_s;
        if (node.text)
            text += u" text \""_s + *node.text + u"\""_s;
        text += u"\n"_s;
        for (const AccessibleNode& child : node.children)
            text += describe(child, depth + 1);
        return text;
    }

    // The showing field named `name` (a one-line or a password field) once it is there.
    std::optional<AccessibleNode> windowWithField(qint64 pid, const QString& name)
    {
        return windowWhen(pid, [&](const AccessibleNode& window) {
            return window.find([&](const AccessibleNode& n) { return isField(n, name); });
        });
    }

    // A password field is described rather than named: Qt Quick names none.
    static bool isField(const AccessibleNode& node, const QString& name)
    {
        return ((node.role == u"text" && node.name == name)
                || (node.role == u"password text" && node.description == name))
            && node.showing && node.extents;
    }

    // Fails for what a screen reader could not name among the showing buttons and fields.
    static void expectAllNamed(const AccessibleNode& window)
    {
        QStringList found;
        for (const AccessibleNode* node : window.findAll([](const AccessibleNode& n) {
                 return n.showing && n.name.trimmed().isEmpty()
                     && (n.role == u"push button" || n.role == u"text" || n.role == u"check box"
                         || (n.role == u"password text" && n.description.trimmed().isEmpty()));
             }))
            found.append(node->role + u" at "_s + QString::number(node->extents->x()) + u","_s
                         + QString::number(node->extents->y()));
        EXPECT_TRUE(found.isEmpty())
            << "without a name: " << found.join(u", "_s).toStdString() << "\n"
            << describe(window).toStdString();
    }

    // Clicks into the field named `name` once it holds still, types `text`, and waits until the
    // field reads what a screen reader gets back; that reading, none when the field never showed.
    std::optional<AccessibleNode> typeInto(qint64 pid, const QString& name, const QString& text,
                                           const std::function<bool(const QString&)>& reads)
    {
        std::optional<QRect> at;
        const auto field = [&]() -> std::optional<QRect> {
            const auto window = test::accessibleWindow(pid, kMainWindow);
            const AccessibleNode* found = window
                ? window->find([&](const AccessibleNode& n) { return isField(n, name); })
                : nullptr;
            return found ? found->extents : std::nullopt;
        };
        if (!test::waitUntil(
                [&] {
                    const auto before = field();
                    QTest::qWait(200);
                    at = field();
                    return at && at == before;
                },
                20000)) {
            const auto window = test::accessibleWindow(pid, kMainWindow);
            ADD_FAILURE() << "no field " << name.toStdString() << "\n"
                          << (window ? describe(*window).toStdString() : std::string());
            return std::nullopt;
        }
        x11.click(at->center());
        test::XTestKeyboard keyboard;
        EXPECT_TRUE(keyboard.isOpen() && keyboard.type(text));
        std::optional<AccessibleNode> read;
        test::waitUntil([&] {
            const auto window = test::accessibleWindow(pid, kMainWindow);
            const AccessibleNode* found = window
                ? window->find([&](const AccessibleNode& n) { return isField(n, name); })
                : nullptr;
            read = found ? std::optional(*found) : std::nullopt;
            return read && read->text && reads(*read->text);
        });
        return read;
    }

    // Clicks the showing push button whose name `matches`, where the bus says it is.
    bool clickButton(qint64 pid, const std::function<bool(const QString&)>& matches)
    {
        return test::waitUntil(
            [&] {
                const auto window = test::accessibleWindow(pid, kMainWindow);
                const AccessibleNode* button
                    = !window ? nullptr : window->find([&](const AccessibleNode& n) {
                          return n.role == u"push button" && matches(n.name) && n.showing
                              && n.extents;
                      });
                if (!button)
                    return false;
                x11.click(button->extents->center());
                return true;
            },
            20000);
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

// Signed out, the sign-in overlay's field is read by its placeholder with what was typed in it;
// each of its buttons has a name.
TEST_F(AccessibilityProgramTest, TheSignInOverlayReadsItsFieldAndNamesItsButtons)
{
    AppGroupAccountSessionProvider::shared()->signOut();
    UserDefaults::appGroupOrStandard().synchronize();
    test::Program program({}, bundle->program());
    auto tree = windowWithField(program.pid(), u"手机号或邮箱"_s);
    ASSERT_TRUE(tree) << "no main window on the accessibility bus";
    expectAllNamed(*tree);
    EXPECT_TRUE(tree->find([](const AccessibleNode& n) {
        return isNamed(n, u"push button"_s, u"关闭"_s) && n.showing;
    })) << describe(*tree).toStdString();

    const QString phone = QString::fromUtf16(test::StandInTestAccount::kPhone);
    const auto identifier = typeInto(program.pid(), u"手机号或邮箱"_s, phone,
                                     [&](const QString& text) { return text == phone; });
    ASSERT_TRUE(identifier);
    EXPECT_EQ(identifier->role, u"text") << describe(*identifier).toStdString();
    EXPECT_TRUE(identifier->editable);
    EXPECT_EQ(identifier->text.value_or(QString()), phone);
}

// The word editor's field is read by its placeholder with the word typed; its buttons are named.
TEST_F(AccessibilityProgramTest, TheWordEditorReadsItsFieldAndNamesItsButtons)
{
    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    openPage(program, u"词典"_s);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        clickButton(program.pid(), [](const QString& name) { return name == u"添加单词"; }));

    const auto tree = windowWithField(program.pid(), u"单词"_s);
    ASSERT_TRUE(tree) << "no word editor on the accessibility bus";
    expectAllNamed(*tree);
    for (const QString& button : {u"取消"_s, u"保存"_s})
        EXPECT_TRUE(tree->find([&](const AccessibleNode& n) {
            return isNamed(n, u"push button"_s, button) && n.showing;
        })) << button.toStdString()
            << "\n"
            << describe(*tree).toStdString();

    const auto field = typeInto(program.pid(), u"单词"_s, u"Velliper"_s,
                                [](const QString& text) { return text == u"Velliper"; });
    ASSERT_TRUE(field);
    EXPECT_EQ(field->role, u"text");
    EXPECT_TRUE(field->editable);
    EXPECT_EQ(field->text.value_or(QString()), u"Velliper");
}

// Every button of the settings page has a name, the account card's the account it shows.
TEST_F(AccessibilityProgramTest, TheSettingsPageNamesEveryButtonTheAccountCardIncluded)
{
    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    openPage(program, u"设置"_s);
    ASSERT_FALSE(HasFatalFailure());
    const auto isAccountCard
        = [](const QString& name) { return name.startsWith(u"账户：") && name.size() > 3; };
    auto tree = windowWhen(program.pid(), [&](const AccessibleNode& window) {
        return window.find([&](const AccessibleNode& n) {
            return n.role == u"push button" && isAccountCard(n.name);
        });
    });
    ASSERT_TRUE(tree && tree->find([&](const AccessibleNode& n) {
        return n.role == u"push button" && isAccountCard(n.name);
    })) << (tree ? describe(*tree).toStdString() : std::string("no main window"));
    expectAllNamed(*tree);
}

// The memory sheet's fields are read by their labels, with their examples as descriptions, and its
// switch by its label; nothing in the sheet is without a name.
TEST_F(AccessibilityProgramTest, TheMemorySheetNamesItsFieldsByTheirLabels)
{
    test::Program program({}, bundle->program());
    ASSERT_TRUE(program.waitForOutput(u"hotkey started"_s)) << program.output().toStdString();
    openPage(program, u"记忆"_s);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        clickButton(program.pid(), [](const QString& name) { return name == u"新增记忆"; }));

    const auto tree = windowWithField(program.pid(), u"记住"_s);
    ASSERT_TRUE(tree) << "no memory sheet on the accessibility bus";
    const QString seen = describe(*tree);
    expectAllNamed(*tree);
    // Nothing that shows inside the window's content, the sheet's form included, is unnamed.
    for (const AccessibleNode& content : tree->children)
        for (const AccessibleNode& top : content.children)
            EXPECT_TRUE(top.findAll([](const AccessibleNode& n) {
                               return n.showing && n.name.trimmed().isEmpty();
                           })
                            .isEmpty())
                << seen.toStdString();
    const struct
    {
        QString label;
        QString example;
    } fields[] = {{u"记住"_s, u"我家"_s}, {u"的"_s, u"地址"_s}, {u"内容"_s, u"上海市xx区xx街道"_s}};
    for (const auto& field : fields) {
        const AccessibleNode* read = tree->find(
            [&](const AccessibleNode& n) { return isField(n, field.label) && n.editable; });
        ASSERT_NE(read, nullptr) << field.label.toStdString() << "\n" << seen.toStdString();
        EXPECT_EQ(read->description, field.example) << field.label.toStdString();
    }
    EXPECT_TRUE(tree->find([](const AccessibleNode& n) {
        return isNamed(n, u"check box"_s, u"启用"_s) && n.showing;
    })) << seen.toStdString();
}

// How the floating panel comes to say something the user must hear.
enum class PanelNote {
    MicrophoneMissing, // a tap without an input device: a notice out of the idle panel
    CancelledWhileProcessing, // Esc while the recording is processed: a note after the spinner
    RecognitionFailed, // the failure panel, which keeps the recording for a retry
};

struct PanelNoteCase
{
    const char* name;
    PanelNote note;
    // A notice and the failure panel stay until they are read whole; a note after processing
    // goes within a second, and only its announcement is sure to be caught.
    bool staysToBeRead;
    // The buttons that show with the note.
    QStringList buttons;
};

// The program beside a focused target window of ours, its panel made to say a note.
class PanelNoteAccessibilityTest : public AccessibilityProgramTest,
                                   public ::testing::WithParamInterface<PanelNoteCase>
{
protected:
    void TearDown() override
    {
        target.reset();
        program.reset();
        serverWithoutInput.reset();
        AccessibilityProgramTest::TearDown();
    }

    // Starts the program and brings the note up; the note as the program logs it, empty (with a
    // failure) when it did not come.
    QString bringUpNote()
    {
        const PanelNote path = GetParam().note;
        QStringList environment;
        if (path == PanelNote::MicrophoneMissing) {
            serverWithoutInput = std::make_unique<test::TestSoundServer>(0);
            if (!serverWithoutInput->start()) {
                ADD_FAILURE() << "the test session names its sound server script";
                return {};
            }
            environment.append(serverWithoutInput->environment());
        } else if (path == PanelNote::CancelledWhileProcessing) {
            // The stream takes the recording and never answers its end.
            test::WebSocketScript silent;
            silent.rules = {test::WebSocketRule::onConnected(
                {test::WebSocketAction::sendText(uR"({"type":"ready"})"_s)})};
            service.setWebSocketScript(silent);
        } else {
            // Recognition fails, streamed and uploaded alike.
            test::WebSocketScript refusing;
            refusing.rules = {test::WebSocketRule::onConnected({test::WebSocketAction::abort()})};
            service.setWebSocketScript(refusing);
            service.setRoute(u"POST"_s, u"api/asr"_s, {500, {}, "{}"});
        }
        program = std::make_unique<test::Program>(QStringList {}, bundle->program(), environment);
        target = readyWithTarget(*program);
        if (!target)
            return {};

        switch (path) {
        case PanelNote::MicrophoneMissing:
            x11.tap(test::kRightControl);
            return loggedNote(u"\\[PanelState\\] notice source=\\S+ note=([^\\n]+)"_s);
        case PanelNote::CancelledWhileProcessing:
            dictate(*program, 1.0);
            if (!test::waitUntil(
                    [&] {
                        for (const auto& connection : service.webSocketConnections())
                            if (connection.textMessages.contains(uR"({"type":"finish"})"_s))
                                return true;
                        return false;
                    },
                    20000)) {
                ADD_FAILURE() << "the recording never reached the stream's end\n"
                              << program->output().toStdString();
                return {};
            }
            x11.tap(kEscape);
            return loggedNote(u"\\[PanelState\\] set_result source=\\S+ note=(已撤销本次处理) "_s);
        case PanelNote::RecognitionFailed:
            dictate(*program, 1.0);
            return loggedNote(u"\\[Processing\\] voice_recovery recovery_id=\\S+ current=\\S* "
                              u"note=([^\\n]+)"_s);
        }
        return {};
    }

    // The note of the first line of the program's output that `line` matches, once there is one.
    QString loggedNote(const QString& line)
    {
        const QRegularExpression pattern(line);
        QRegularExpressionMatch logged;
        test::waitUntil([&] { return (logged = pattern.match(program->output())).hasMatch(); },
                        60000);
        EXPECT_TRUE(logged.hasMatch()) << program->output().toStdString();
        return logged.captured(1);
    }

    std::unique_ptr<test::TestSoundServer> serverWithoutInput;
    std::unique_ptr<test::Program> program;
    std::unique_ptr<test::TextTargetWindow> target;
};

// The note is a notification that the bus announces as it appears, as a reader needs to speak it;
// the panel's window and everything that shows in it are named and no hidden button reads as
// showing; the keyboard focus stays in the target window.
TEST_P(PanelNoteAccessibilityTest, ThePanelsNoteIsAnnouncedAndTheFocusStays)
{
    // Listening before the program starts: it learns at its start which events to send.
    test::ShowingAnnouncements announcements;
    ASSERT_TRUE(announcements.isListening()) << "no accessibility bus";
    const QString note = bringUpNote();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(note.isEmpty());

    const auto announced = [&] {
        const auto heard = announcements.of(program->pid());
        return std::any_of(heard.begin(), heard.end(), [&](const auto& announcement) {
            return announcement.role == u"notification" && announcement.name == note;
        });
    };
    EXPECT_TRUE(test::waitUntil(announced, 10000)) << note.toStdString() << "; heard: " << [&] {
        QStringList heard;
        for (const auto& announcement : announcements.of(program->pid()))
            heard.append(announcement.role + u" \""_s + announcement.name + u"\""_s);
        return heard.join(u", "_s).toStdString();
    }();

    if (GetParam().staysToBeRead) {
        const auto readsNote = [&](const AccessibleNode& n) {
            return n.role == u"notification" && n.name == note && n.showing;
        };
        std::optional<AccessibleNode> panel;
        test::waitUntil(
            [&] {
                panel = test::accessiblePanel(program->pid());
                return panel && panel->find(readsNote);
            },
            10000);
        ASSERT_TRUE(panel) << "no panel on the accessibility bus";
        const std::string seen = describe(*panel).toStdString();
        EXPECT_TRUE(panel->find(readsNote)) << seen;
        EXPECT_TRUE(panel
                        ->findAll([](const AccessibleNode& n) {
                            return n.showing && n.name.trimmed().isEmpty();
                        })
                        .isEmpty())
            << "without a name\n"
            << seen;
        QStringList buttons;
        for (const AccessibleNode* button : panel->findAll(
                 [](const AccessibleNode& n) { return n.role == u"push button" && n.showing; }))
            buttons.append(button->name);
        buttons.sort();
        QStringList expected = GetParam().buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected) << seen;
    }
    EXPECT_EQ(activeWindowPid(), target->pid()) << "the panel took the focus";
}

INSTANTIATE_TEST_SUITE_P(
    Notes, PanelNoteAccessibilityTest,
    ::testing::Values(
        PanelNoteCase {"MicrophoneMissing", PanelNote::MicrophoneMissing, true, {}},
        PanelNoteCase {"CancelledWhileProcessing", PanelNote::CancelledWhileProcessing, false, {}},
        PanelNoteCase {
            "RecognitionFailed", PanelNote::RecognitionFailed, true, {u"关闭"_s, u"重试"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velliper

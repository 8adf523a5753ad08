// The floating panel's QML faces, loaded offscreen: what each state shows, what the buttons call,
// and the gallery of every face in both appearances.
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictation/panel/FloatingPanelRules.h"
#include "dictation/panel/FloatingPanelViewModel.h"
#include "support/QmlScene.h"

#include <QQuickWindow>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

using State = FloatingPanelState;

// Fixture for tests that load the panel offscreen against a real view model. A test sets the view
// model before or after loading; changes made after loading reach the QML through its bindings,
// usually followed by a render so the layout settles. The members' declaration order matters:
// scene comes after viewModel, so it is destroyed first and the QML doesn't outlive the object it
// is bound to.
class FloatingPanelViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fonts come first because tests measure notes with AppBrandFont::widgetFont and expect
        // the loaded QML to lay the same text out at that width.
        AppBrandFont::registerBundledFonts();
        auto source = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
        // The raw pointer is taken before the move, since source is null afterwards. It lets a
        // test switch the colour scheme later.
        appearance = source.get();
        // The appearance is shared by the whole process, so a fresh light source is installed for
        // each test. Without it, a test that ran after the gallery would start in the dark.
        TavroAppearance::shared().setSource(std::move(source));
    }

    // Writes the size into a small QML document, so {220, 56} becomes "FloatingPanelView { width:
    // 220; height: 56 }", and hands the view model over as a pointer, not a copy. It renders once
    // before returning, so visibility and geometry can be read straight away. Callers check the
    // result for null before using the items.
    QQuickItem* load(QSizeF size)
    {
        QQuickItem* root
            = scene.load("import QtQuick\nimport Velliper.Panel\nFloatingPanelView { width: "
                             + QByteArray::number(size.width())
                             + "; height: " + QByteArray::number(size.height()) + " }",
                         {{u"viewModel"_s, QVariant::fromValue(&viewModel)}});
        scene.render();
        return root;
    }

    template<class T = QQuickItem>
    T* item(const char* name)
    {
        return scene.find<T>(QString::fromLatin1(name));
    }

    // isVisible() is the effective visibility, so an item inside a hidden parent counts as not
    // shown. A name that isn't in the scene gives false as well.
    bool shown(const char* name)
    {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }

    // Sends a real mouse click to the window at the item's centre, so the event takes the normal
    // route and a disabled item doesn't react. The ASSERT ends this helper alone: the calling test
    // carries on after the failure is recorded.
    void click(const char* name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        QTest::mouseClick(
            &scene.window(), Qt::LeftButton, {},
            scene.windowPoint(target, QPointF(target->width() / 2, target->height() / 2)));
    }

    // The item must exist, because the result of the lookup is used without a check.
    QString text(const char* name) { return item(name)->property("text").toString(); }

    // Borrowed: TavroAppearance owns the source, and the pointer holds until the next setSource.
    FixedAppearanceSource* appearance = nullptr;
    FloatingPanelViewModel viewModel;
    test::QmlScene scene;
};

TEST_F(FloatingPanelViewTest, CapsuleStatesShowTheirRow)
{
    // Loaded before a state is set: the capsule is there, but none of its three rows.
    ASSERT_NE(load({220, 56}), nullptr);
    EXPECT_TRUE(shown("capsule"));
    EXPECT_FALSE(shown("listeningRow") || shown("statusRow") || shown("toastRow"));

    viewModel.setModeTitle(u"直说"_s);
    viewModel.setState(State::Listening);
    scene.render();
    EXPECT_TRUE(shown("listeningRow"));
    EXPECT_FALSE(shown("countdown"));
    // The countdown depends on its text, not on a state of its own: the panel stays in Listening
    // while it appears.
    viewModel.setCountdownWarningText(u"10"_s);
    scene.render();
    EXPECT_TRUE(shown("countdown"));
    EXPECT_EQ(text("countdown"), u"10"_s);

    // With an empty note, Processing falls back to its own wording.
    viewModel.setStatusNote(QString());
    viewModel.setState(State::Processing);
    scene.render();
    EXPECT_TRUE(shown("statusRow"));
    EXPECT_EQ(text("statusText"), u"处理中"_s);
    EXPECT_FALSE(shown("doneSymbol"));

    // Done has one symbol item, and the note's text decides which symbol it names. A cut-off
    // result gets the warning although the state is Done, and an inserted one gets the check mark.
    viewModel.setState(State::Done);
    viewModel.setStatusNote(u"内容过长，已截断"_s);
    scene.render();
    EXPECT_TRUE(shown("doneSymbol"));
    EXPECT_EQ(item("doneSymbol")->property("name").toString(), u"exclamationmark.triangle.fill"_s);
    // No render is needed here: the name is a bound property and follows the note at once, while
    // visibility and layout are checked after a render.
    viewModel.setStatusNote(u"已插入输入框"_s);
    EXPECT_EQ(item("doneSymbol")->property("name").toString(), u"checkmark.circle.fill"_s);
    // A failure never reads as a success.
    viewModel.setStatusNote(u"启动失败，请重试"_s);
    EXPECT_EQ(item("doneSymbol")->property("name").toString(), u"exclamationmark.triangle.fill"_s);
}

// A notice asks the user to act: the warning symbol, and the pill as wide as the window the
// controller sized for the whole note, which shows unshortened. The notes are the program's: no
// microphone (choose one in the sound settings, or install the longest-named mixer to do so) and
// no sound service.
TEST_F(FloatingPanelViewTest, ANoticeShowsItsWholeNoteWithAWarning)
{
    viewModel.setNotice(true);
    viewModel.setState(State::Done);
    // Loaded at the minimum width, then widened for each note below, the way the controller
    // resizes the window.
    QQuickItem* root = load({FloatingPanelController::panelMinWidth, 56});
    ASSERT_NE(root, nullptr);
    for (const QString& note : {u"未检测到麦克风，请在声音设置中选择输入设备"_s,
                                u"未检测到麦克风，请安装 pavucontrol-qt 选择输入设备"_s,
                                u"声音服务未运行或无响应，无法录音"_s}) {
        // Measured with the same 14-size font the status text must fit in. The check against the
        // minimum makes sure that the note really needs a wider panel, as otherwise the fit would
        // prove nothing.
        const qreal width = panelWidthForText(note, AppBrandFont::widgetFont(14));
        EXPECT_GT(width, FloatingPanelController::panelMinWidth) << note.toStdString();
        viewModel.setStatusNote(note);
        root->setWidth(width);
        scene.render();
        EXPECT_EQ(item("doneSymbol")->property("name").toString(),
                  u"exclamationmark.triangle.fill"_s);
        EXPECT_EQ(text("statusText"), note);
        // The text property keeps the full string even when the drawn text is elided, so comparing
        // the text isn't enough and truncated has to be read too.
        EXPECT_FALSE(item("statusText")->property("truncated").toBool())
            << "the whole note: " << note.toStdString();
        // The mask is 12 narrower than the panel, so a panel 300 wide would have a mask of 288.
        EXPECT_EQ(scene.root()->property("maskRect").toRectF().width(), width - 12);
    }

    // The root keeps the width of the last note, so the mask has to shrink by itself once the
    // notice is off.
    viewModel.setNotice(false); // a result again: the small capsule
    scene.render();
    EXPECT_EQ(scene.root()->property("maskRect").toRectF().width(),
              FloatingPanelController::capsuleWidth);
}

TEST_F(FloatingPanelViewTest, LongModeTitleShrinksThenTruncates)
{
    viewModel.setModeTitle(u"很长很长的模式名称"_s);
    viewModel.setState(State::Listening);
    ASSERT_NE(load({220, 56}), nullptr);
    auto* title = item("modeTitle");
    ASSERT_NE(title, nullptr);
    // The title's slot stays 36 wide whatever the text. Nine characters would leave 4 for each, so
    // shrinking alone can't make them fit and the rest is cut. The extra 0.5 below allows for
    // fractional glyph widths.
    EXPECT_EQ(title->width(), 36);
    EXPECT_LE(title->property("contentWidth").toReal(), 36.5);
    EXPECT_TRUE(title->property("truncated").toBool());
}

// The link's presence follows the action, not the state: the toast first loads without one, and
// setting the action while it is open brings the link up.
TEST_F(FloatingPanelViewTest, ToastUndoLinkOnlyWithAnAction)
{
    viewModel.setHotwordRecognizedText(u"桥岚"_s);
    viewModel.setState(State::HotwordToast);
    ASSERT_NE(load({300, 56}), nullptr);
    EXPECT_TRUE(shown("toastRow"));
    EXPECT_EQ(text("toastText"), u"已识别\u201C桥岚\u201D"_s);
    EXPECT_FALSE(shown("undoButton"));
    int undone = 0;
    viewModel.setHotwordUndoAction([&undone] { ++undone; });
    // Rendered before the click, so the new button has its final place when its centre is worked
    // out.
    scene.render();
    ASSERT_TRUE(shown("undoButton"));
    click("undoButton");
    // The second press counts too: the action stays set after a call, and the view neither hides
    // the link nor leaves the toast by itself.
    click("undoButton");
    EXPECT_EQ(undone, 2) << "one call per press";
}

// One combination of actions. The flags say which callbacks are set, and so which buttons must
// appear.
struct RecoveryButtonsCase
{
    const char* name;
    bool copy;
    bool retry;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes, so it has to stay in the namespace of the struct.
void PrintTo(const RecoveryButtonsCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the parameter interface to the fixture, so the parameterised test keeps load, click and
// the other helpers.
class RecoveryButtons : public FloatingPanelViewTest,
                        public ::testing::WithParamInterface<RecoveryButtonsCase>
{
};

TEST_P(RecoveryButtons, ShareTheRowInEqualHalves)
{
    const RecoveryButtonsCase& buttons = GetParam();
    int copies = 0, retries = 0;
    if (buttons.copy)
        viewModel.setRecoveryCopyAction([&copies] { ++copies; });
    if (buttons.retry)
        viewModel.setRecoveryRetryAction([&retries] { ++retries; });
    // Set in all the cases, also without a retry action: a title alone must not bring up the
    // button.
    viewModel.setRecoveryActionTitle(u"再试"_s);
    viewModel.setState(State::CopyRecovery);
    ASSERT_NE(load({260, 122}), nullptr);
    EXPECT_TRUE(shown("recovery"));
    EXPECT_EQ(shown("copyButton"), buttons.copy);
    EXPECT_EQ(shown("retryButton"), buttons.retry);
    // The row is 28 narrower than the panel: 260 - 28 = 232. Two buttons with a gap of 8 get (232
    // - 8) / 2 = 112 each, and a single one takes all 232. The tolerance of 1 covers rounding to
    // whole pixels.
    const qreal rowWidth = 260 - 28;
    if (buttons.copy && buttons.retry) {
        EXPECT_NEAR(item("copyButton")->width(), (rowWidth - 8) / 2, 1);
        EXPECT_NEAR(item("retryButton")->width(), (rowWidth - 8) / 2, 1);
        EXPECT_LT(item("copyButton")->x(), item("retryButton")->x());
    } else if (buttons.copy || buttons.retry) {
        EXPECT_NEAR(item(buttons.copy ? "copyButton" : "retryButton")->width(), rowWidth, 1);
    }
    // With both buttons, retry is pressed after copy, so the case also shows that copying leaves
    // the row in place and usable.
    if (buttons.copy)
        click("copyButton");
    if (buttons.retry) {
        EXPECT_EQ(text("retryButton"), u"再试"_s);
        click("retryButton");
    }
    // Both counters are checked in all the cases, so a button wired to the other's action fails as
    // well.
    EXPECT_EQ(copies, buttons.copy ? 1 : 0);
    EXPECT_EQ(retries, buttons.retry ? 1 : 0);
}

// The names become part of the test names, as in
// Actions/RecoveryButtons.ShareTheRowInEqualHalves/CopyOnly. GoogleTest wants them unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Actions, RecoveryButtons,
                         ::testing::Values(RecoveryButtonsCase {"CopyOnly", true, false},
                                           RecoveryButtonsCase {"RetryOnly", false, true},
                                           RecoveryButtonsCase {"Both", true, true},
                                           RecoveryButtonsCase {"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FloatingPanelViewTest, RecoveryPreviewAndClose)
{
    // Fifteen characters, one over what the preview keeps: the first fourteen stay, followed by
    // three dots, inside the quotes. The title is left unset, so the default one shows.
    viewModel.setRecoveryText(u"一二三四五六七八九十一二三四五"_s);
    viewModel.setState(State::CopyRecovery);
    ASSERT_NE(load({260, 122}), nullptr);
    EXPECT_EQ(text("recoveryPreview"), u"\u201C一二三四五六七八九十一二三四...\u201D"_s);
    EXPECT_EQ(text("recoveryTitle"), u"复制最后的转录"_s);
    // Without an action the close button does nothing.
    click("closeButton");
    EXPECT_EQ(viewModel.state(), State::CopyRecovery);
    int closes = 0;
    viewModel.setRecoveryCloseAction([&closes] { ++closes; });
    click("closeButton");
    EXPECT_EQ(closes, 1);
}

TEST_F(FloatingPanelViewTest, ChoiceShowsTheFirstOptionAndPassesIt)
{
    std::vector<FavoriteShortcutResolutionOption> options;
    // Distinct ids and numbered texts tell the options apart, so showing or passing any but the
    // first would fail.
    for (int i = 0; i < 3; ++i)
        options.push_back({QUuid::createUuid(), u"标题%1"_s.arg(i), u"内容%1"_s.arg(i), {}});
    std::optional<FavoriteShortcutResolutionOption> chosen;
    int kept = 0;
    viewModel.setFavoriteShortcutOptions(options);
    viewModel.setFavoriteShortcutSelectAction(
        [&chosen](const FavoriteShortcutResolutionOption& option) { chosen = option; });
    viewModel.setFavoriteShortcutKeepOriginalAction([&kept] { ++kept; });
    viewModel.setState(State::FavoriteShortcutChoice);
    ASSERT_NE(load({360, 128}), nullptr);
    EXPECT_EQ(text("choiceTitle"), u"标题0"_s);
    EXPECT_EQ(text("choiceContent"), u"内容0"_s);
    click("confirmButton");
    // An empty optional never equals a value, so this also fails when the click doesn't reach the
    // action.
    EXPECT_EQ(chosen, options[0]);
    // Cancelling means keeping the original text, and has its own callback. It still works after a
    // confirm, because the view doesn't change the state itself.
    click("cancelButton");
    EXPECT_EQ(kept, 1);
}

TEST_F(FloatingPanelViewTest, ChoiceWithoutOptionsCanOnlyBeCancelled)
{
    int kept = 0;
    bool selected = false;
    // The select action is set on purpose: the confirm button must be disabled because there is no
    // option to pass, not because nobody listens.
    viewModel.setFavoriteShortcutSelectAction(
        [&selected](const FavoriteShortcutResolutionOption&) { selected = true; });
    viewModel.setFavoriteShortcutKeepOriginalAction([&kept] { ++kept; });
    viewModel.setState(State::FavoriteShortcutChoice);
    ASSERT_NE(load({360, 128}), nullptr);
    EXPECT_EQ(text("choiceTitle"), u"记忆"_s);
    EXPECT_TRUE(text("choiceContent").isEmpty());
    EXPECT_FALSE(item("confirmButton")->isEnabled());
    // The click is still sent to the window, but a disabled item doesn't take mouse events.
    click("confirmButton");
    EXPECT_FALSE(selected);
    click("cancelButton");
    EXPECT_EQ(kept, 1);
}

TEST_F(FloatingPanelViewTest, LongOptionContentEndsInAnEllipsisOnTheThirdLine)
{
    // One run of 300 characters without a space or line break, so the three lines come from
    // wrapping and the line limit.
    viewModel.setFavoriteShortcutOptions(
        {{QUuid::createUuid(), u"地址"_s, QString(300, u'长'), {}}});
    viewModel.setState(State::FavoriteShortcutChoice);
    ASSERT_NE(load({360, 128}), nullptr);
    auto* content = item("choiceContent");
    EXPECT_TRUE(content->property("truncated").toBool());
    EXPECT_EQ(content->property("lineCount").toInt(), 3);
}

// Each face with the content a user would see, at its window size.
struct GalleryFace
{
    QString name;
    // Held by pointer so the model keeps its address when the vector grows, since the QML is given
    // raw pointers to it.
    std::unique_ptr<FloatingPanelViewModel> model;
    QSizeF size;
};

// Builds the faces in the order the gallery receives them. Fonts must be registered before the
// call, because the notice and toast widths are measured here, with the 14 and 12 sizes.
std::vector<GalleryFace> galleryFaces()
{
    std::vector<GalleryFace> faces;
    // Fills a new model completely before storing it, so no face reaches the QML half set up.
    auto add = [&faces](const QString& name, QSizeF size,
                        const std::function<void(FloatingPanelViewModel&)>& fill) {
        auto model = std::make_unique<FloatingPanelViewModel>();
        fill(*model);
        faces.push_back({name, std::move(model), size});
    };
    add(u"listening"_s, {220, 56}, [](FloatingPanelViewModel& model) {
        model.setModeTitle(u"直说"_s);
        model.setInputLevel(0.65);
        model.setState(State::Listening);
    });
    add(u"listening, countdown"_s, {220, 56}, [](FloatingPanelViewModel& model) {
        model.setModeTitle(u"整理"_s);
        model.setInputLevel(0.3);
        model.setCountdownWarningText(u"10"_s);
        model.setState(State::Listening);
    });
    add(u"processing"_s, {220, 56}, [](FloatingPanelViewModel& model) {
        model.setStatusNote(u"正在转写中"_s);
        model.setState(State::Processing);
    });
    add(u"done"_s, {220, 56}, [](FloatingPanelViewModel& model) {
        model.setStatusNote(u"已插入输入框"_s);
        model.setState(State::Done);
    });
    add(u"done, cut off"_s, {220, 56}, [](FloatingPanelViewModel& model) {
        model.setStatusNote(u"录音已截断"_s);
        model.setState(State::Done);
    });
    const QString notice = u"未检测到麦克风，请在声音设置中选择输入设备"_s;
    add(u"notice"_s, {panelWidthForText(notice, AppBrandFont::widgetFont(14)), 56},
        [notice](FloatingPanelViewModel& model) {
            model.setNotice(true);
            model.setStatusNote(notice);
            model.setState(State::Done);
        });
    const QString word = u"桥岚输入法"_s;
    add(u"hotword toast"_s, {hotwordToastPanelWidth(word, AppBrandFont::widgetFont(12)), 56},
        [word](FloatingPanelViewModel& model) {
            model.setHotwordRecognizedText(word);
            // An empty action is enough: the undo link shows whenever an action is set.
            model.setHotwordUndoAction([] {});
            model.setState(State::HotwordToast);
        });
    add(u"copy recovery"_s, {260, 122}, [](FloatingPanelViewModel& model) {
        model.setRecoveryText(u"今天下午三点在三楼会议室讨论新版本的发布计划"_s);
        // Copy without retry, so the one button takes the whole row. The voice recovery below is
        // the reverse case.
        model.setRecoveryCopyAction([] {});
        model.setRecoveryCloseAction([] {});
        model.setState(State::CopyRecovery);
    });
    add(u"voice recovery"_s, {260, 122}, [](FloatingPanelViewModel& model) {
        model.setRecoveryTitle(u"网络异常，转写失败"_s);
        // Sets the preview line directly, whereas setRecoveryText has the text shortened and
        // quoted.
        model.setRecoveryPreview(u"录音已保留"_s);
        model.setRecoveryRetryAction([] {});
        model.setRecoveryCloseAction([] {});
        model.setState(State::VoiceRecovery);
    });
    add(u"memory choice"_s, {360, 128}, [](FloatingPanelViewModel& model) {
        model.setFavoriteShortcutOptions(
            {{QUuid::createUuid(), u"我的邮箱"_s, u"lin.qiaolan@example.com"_s, {}}});
        model.setFavoriteShortcutSelectAction([](const FavoriteShortcutResolutionOption&) {});
        model.setFavoriteShortcutKeepOriginalAction([] {});
        model.setState(State::FavoriteShortcutChoice);
    });
    return faces;
}

TEST_F(FloatingPanelViewTest, GalleryRendersEveryFaceInLightAndDark)
{
    // Owns the models while the QML holds bare pointers, so it has to stay alive through both
    // renders.
    const std::vector<GalleryFace> faces = galleryFaces();
    QVariantList models, sizes;
    QStringList names;
    // Three parallel lists: the same index in each describes one face, so they must be filled
    // together.
    for (const GalleryFace& face : faces) {
        models.append(QVariant::fromValue(face.model.get()));
        sizes.append(face.size);
        names.append(face.name);
    }
    QQuickItem* root
        = scene.loadFile(QStringLiteral(VELLIPER_PANEL_TEST_QML "/PanelGallery.qml"),
                         {{u"models"_s, models}, {u"sizes"_s, sizes}, {u"names"_s, names}});
    ASSERT_NE(root, nullptr);
    const QImage light(scene.saveRender(u"gallery/panel-light.png"_s));
    // Changes the source under the loaded scene instead of loading again, so the second picture
    // also shows that open panels follow a change of appearance.
    appearance->setColorScheme(TavroColorScheme::Dark);
    const QImage dark(scene.saveRender(u"gallery/panel-dark.png"_s));
    // Checked before the comparison, because a failed render would differ from a good one and pass
    // as a change of colours.
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    EXPECT_NE(light, dark) << "the canvas behind the faces follows the appearance";
}

} // namespace
} // namespace velliper

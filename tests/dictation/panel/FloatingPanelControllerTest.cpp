// The floating panel controller on the offscreen platform, with timers the test moves.
#include "dictation/panel/FloatingPanelController.h"

#include "PanelTestSupport.h"
#include "design/AppBrandFont.h"
#include "dictation/panel/FloatingPanelRules.h"
#include "foundation/Logging.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/PrintQString.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

namespace velliper {
namespace {

using State = FloatingPanelState;
using Option = FavoriteShortcutResolutionOption;

// The identifier is new on every call, so two options made with the same number still differ. A
// test that compares a returned option must keep the one it offered.
Option option(int number)
{
    return {QUuid::createUuid(), u"记忆 %1"_s.arg(number), u"内容 %1"_s.arg(number), {}};
}

// Drives a real controller whose surroundings are replaced: timers run when a test advances the
// scheduler, the clock moves by hand, the pointer is a plain field and copied text lands in a
// list. The other fixtures derive from this one.
class FloatingPanelControllerTest : public ::testing::Test
{
protected:
    // Qt takes the graphics API only before the first QQuickWindow exists, so this belongs in the
    // suite setup and not in a test body. It runs again for every derived suite, with the same
    // value.
    static void SetUpTestSuite()
    {
        // Software rendering, as the other QML tests: no GPU on CI.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppBrandFont::registerBundledFonts();
    }

    FloatingPanelViewModel& viewModel() { return *controller.viewModel(); }
    // The window is null until something creates it, and that counts as not visible. geometry()
    // has no such check, so call it after the panel has been shown.
    bool visible() const { return controller.window() && controller.window()->isVisible(); }
    QRect geometry() const { return controller.window()->geometry(); }

    // Lets a posted resumption of the memory choice run.
    void settle() { QCoreApplication::processEvents(); }

    std::shared_ptr<test::ManualPanelScheduler> scheduler
        = std::make_shared<test::ManualPanelScheduler>();
    test::ManualClock clock;
    // The lines of one of the application's categories ("Hotword") since the last clearLogs().
    QStringList logLines(const char* category) const
    {
        // A category's full name is the subsystem, a dot and the short name, so callers pass just
        // the last part.
        return logs->messages(QString::fromLatin1(kLogSubsystem) + u'.'
                              + QString::fromLatin1(category));
    }
    bool logged(const char* category, const QString& fragment) const
    {
        for (const QString& line : logLines(category)) {
            if (line.contains(fragment))
                return true;
        }
        return false;
    }
    void clearLogs()
    {
        // The old capture is destroyed before the new one is built, so the two never overlap.
        logs.reset();
        logs.emplace();
    }

    // Declared before the controller so that lines logged while the controller is constructed or
    // destroyed are still captured.
    std::optional<test::LogCapture> logs {std::in_place};
    QStringList copied;
    QPoint pointer {100, 100};
    // Must stay the last member. Its callbacks reach into the fixture and it holds a pointer to
    // the clock, so it has to be built after those fields and destroyed before them. The pointer
    // position is read at each call, which lets a test move it between two shows.
    FloatingPanelController controller {{nullptr, scheduler, &clock, [this] { return pointer; },
                                         [this](const QString& text) { copied.append(text); }}};
};

TEST_F(FloatingPanelControllerTest, ViewModelStartsEmpty)
{
    EXPECT_EQ(viewModel().state(), State::Idle);
    EXPECT_EQ(viewModel().modeTitle(), u"说"_s);
    EXPECT_EQ(viewModel().recoveryTitle(), u"复制最后的转录"_s);
    EXPECT_EQ(viewModel().recoveryActionTitle(), u"重试"_s);
    EXPECT_TRUE(viewModel().statusNote().isEmpty());
    EXPECT_TRUE(viewModel().recoveryText().isEmpty());
    EXPECT_EQ(viewModel().inputLevel(), 0);
    EXPECT_TRUE(viewModel().favoriteShortcutOptions().empty());
    // One failing expression covers the six callbacks: any of them being set makes the whole
    // condition true.
    EXPECT_FALSE(viewModel().hotwordUndoAction() || viewModel().recoveryCopyAction()
                 || viewModel().recoveryRetryAction() || viewModel().recoveryCloseAction()
                 || viewModel().favoriteShortcutSelectAction()
                 || viewModel().favoriteShortcutKeepOriginalAction());
    // Constructing the controller does not create the window; that waits for prepare() or the
    // first presentation.
    EXPECT_EQ(controller.window(), nullptr);
}

TEST_F(FloatingPanelControllerTest, FirstShowCreatesTheWindowLaterShowsReuseIt)
{
    controller.show(VoiceOutputMode::WrittenCleanup);
    QQuickWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(logged("LaunchPerf", u"[LaunchPerf] panel.create.required"_s));
    EXPECT_TRUE(logged("LaunchPerf", u"panel.show.ready ms="_s));
    EXPECT_TRUE(visible());
    EXPECT_EQ(viewModel().state(), State::Listening);
    EXPECT_EQ(viewModel().modeTitle(), u"整理"_s);
    EXPECT_EQ(viewModel().statusNote(), u"按住所选快捷键说话"_s);
    // Without this flag the panel could take keyboard focus from the window the user is working
    // in.
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));

    // Drops the first show's lines, otherwise its create.required entry would fail the check on
    // the second show.
    clearLogs();
    controller.show(VoiceOutputMode::Translation);
    EXPECT_EQ(controller.window(), window);
    EXPECT_FALSE(logged("LaunchPerf", u"create.required"_s));
    EXPECT_EQ(viewModel().modeTitle(), u"翻译"_s);
}

TEST_F(FloatingPanelControllerTest, PreparedWindowIsHiddenAndReused)
{
    controller.prepare();
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_FALSE(visible());
    EXPECT_TRUE(logged("LaunchPerf", u"panel.create.exit ms="_s));
    controller.show(VoiceOutputMode::OralTranscript);
    // The log was not cleared after prepare(), so this covers both calls: neither preparing nor
    // showing reports a creation that was required on demand.
    EXPECT_FALSE(logged("LaunchPerf", u"create.required"_s));
    EXPECT_TRUE(visible());
}

TEST_F(FloatingPanelControllerTest, SitsAboveTheBottomOfTheScreenUnderThePointer)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // The second point lies far outside any screen and exercises the fallback to the primary one,
    // so both rounds expect the same rectangle.
    for (const QPoint& where : {area.center(), QPoint(-50000, -50000)}) {
        pointer = where; // off every screen: the primary screen
        controller.show(VoiceOutputMode::OralTranscript);
        // The window is centred, with 18 pixels left below it. In an available area of 1920 x 1040
        // at the origin, x is (1920 - 220) / 2 = 850 and y is 1040 - 18 - 56 = 966.
        EXPECT_EQ(geometry(),
                  QRect(area.x() + (area.width() - 220) / 2, area.y() + area.height() - 18 - 56,
                        220, 56));
    }
    controller.showCopyRecovery(u"text"_s);
    // The same rule with the larger recovery size: in a 1920 x 1040 area at the origin, x is 830
    // and y is 1040 - 18 - 122 = 900. The panel grows upwards while its bottom gap stays 18.
    EXPECT_EQ(
        geometry(),
        QRect(area.x() + (area.width() - 260) / 2, area.y() + area.height() - 18 - 122, 260, 122));
}

TEST_F(FloatingPanelControllerTest, ProcessingNeverCreatesOrMovesTheWindow)
{
    // With no window yet, processing changes the view model and nothing else.
    controller.setProcessing(VoiceOutputMode::AIWriting);
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_EQ(viewModel().state(), State::Processing);
    EXPECT_EQ(viewModel().statusNote(), u"正在写作中"_s);

    // After the voice-recovery panel the retry's capsule is drawn in its 260 x 122 window.
    int retries = 0;
    controller.showVoiceRecovery(u"处理失败请重试"_s, u"重试"_s, [&retries] { ++retries; });
    const QRect recoveryGeometry = geometry();
    controller.setRetryTranscribing();
    EXPECT_EQ(geometry(), recoveryGeometry);
    EXPECT_EQ(recoveryGeometry.size(), QSize(260, 122));
    EXPECT_EQ(viewModel().state(), State::Processing);
    EXPECT_EQ(viewModel().statusNote(), u"重试转写中"_s);
    // No mode is passed, so the note comes from the AIWriting mode set at the start. Neither the
    // recovery panel nor the retry in between has cleared it.
    controller.setProcessing(std::nullopt);
    EXPECT_EQ(viewModel().statusNote(), u"正在写作中"_s) << "the active mode is kept";
}

// One result note with the delay it should get. An empty hideAfter means that time alone must not
// hide the panel.
struct HideCase
{
    const char* name;
    std::optional<QString> note;
    bool persist;
    std::optional<milliseconds> hideAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const HideCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResultHide : public FloatingPanelControllerTest,
                   public ::testing::WithParamInterface<HideCase>
{
};

TEST_P(ResultHide, HidesAfterItsDelay)
{
    const HideCase& hide = GetParam();
    controller.setResult(u"typed"_s, hide.note, hide.persist, u"test"_s);
    EXPECT_EQ(viewModel().state(), State::Done);
    EXPECT_EQ(viewModel().resultText(), u"typed"_s);
    EXPECT_EQ(viewModel().statusNote(), hide.note.value_or(QString()));
    EXPECT_TRUE(visible());
    EXPECT_TRUE(logged("PanelState", u"set_result source=test"_s));
    EXPECT_FALSE(logged("PanelState", u"typed"_s)) << "the text is logged by length only";
    if (!hide.hideAfter) {
        // Sixty seconds is far beyond the longest delay in the table, 1200 ms, so a hide timer
        // started by mistake would have fired.
        scheduler->advance(milliseconds(60000));
        EXPECT_EQ(viewModel().state(), State::Done);
        EXPECT_TRUE(visible());
        return;
    }
    // Checks both sides of the deadline. For a 350 ms delay the panel is still Done at 349 ms and
    // is Idle and hidden at 350 ms.
    scheduler->advance(*hide.hideAfter - milliseconds(1));
    EXPECT_EQ(viewModel().state(), State::Done);
    scheduler->advance(milliseconds(1));
    EXPECT_EQ(viewModel().state(), State::Idle);
    EXPECT_FALSE(visible());
}

// The failure note stays 1200 ms against 350 ms for the success note. A missing or blank note also
// gets 350 ms, and persist overrides the failure delay altogether.
INSTANTIATE_TEST_SUITE_P(
    Notes, ResultHide,
    ::testing::Values(HideCase {"Inserted", u"已插入输入框"_s, false, milliseconds(350)},
                      HideCase {"Failure", u"录音恢复失败"_s, false, milliseconds(1200)},
                      HideCase {"NoNote", std::nullopt, false, milliseconds(350)},
                      HideCase {"BlankNote", u"  "_s, false, milliseconds(350)},
                      HideCase {"Persisting", u"录音恢复失败"_s, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FloatingPanelControllerTest, LoginNoticeHidesAfterFiveSecondsUnlessTakenOver)
{
    controller.show(VoiceOutputMode::OralTranscript);
    controller.showLoginRequiredNotice();
    EXPECT_EQ(viewModel().state(), State::Done);
    EXPECT_EQ(viewModel().statusNote(), u"请登录后使用"_s);
    EXPECT_TRUE(viewModel().isNotice());
    EXPECT_TRUE(viewModel().modeTitle().isEmpty());
    scheduler->advance(milliseconds(4999));
    EXPECT_TRUE(visible());
    scheduler->advance(milliseconds(1));
    EXPECT_FALSE(visible());

    // The second notice is replaced before its five seconds are up. Advancing 6000 ms passes that
    // deadline, so a timer left running would hide the listening panel.
    controller.showLoginRequiredNotice();
    controller.show(VoiceOutputMode::OralTranscript);
    scheduler->advance(milliseconds(6000));
    EXPECT_EQ(viewModel().state(), State::Listening);
    EXPECT_TRUE(visible());
}

// A notice takes the window as wide as its note and stays 5 s; a result afterwards is a result.
TEST_F(FloatingPanelControllerTest, NoticeFitsItsNoteAndStaysLongEnoughToRead)
{
    const QString note = u"未检测到麦克风，请连接或选择输入设备"_s;
    controller.showNotice(note, u"microphone_permission_missing"_s);
    EXPECT_EQ(viewModel().state(), State::Done);
    EXPECT_EQ(viewModel().statusNote(), note);
    EXPECT_TRUE(viewModel().isNotice());
    ASSERT_NE(controller.window(), nullptr);
    // The expected width is measured with the same font and size the panel is expected to use;
    // another font here would give another width.
    EXPECT_EQ(controller.window()->width(),
              qRound(panelWidthForText(note, AppBrandFont::widgetFont(14))));
    // Shows that the note really needs more than the minimum, so the width check above cannot pass
    // merely because both sides are the minimum.
    EXPECT_GT(controller.window()->width(), int(FloatingPanelController::panelMinWidth));
    scheduler->advance(milliseconds(4999));
    EXPECT_TRUE(visible());
    scheduler->advance(milliseconds(1));
    EXPECT_FALSE(visible());

    // The window object survives the hide, so its width can be read again. It must shrink back to
    // the minimum and not keep the notice's width.
    controller.setResult(QString(), u"已插入输入框"_s, false, u"complete_processing"_s);
    EXPECT_FALSE(viewModel().isNotice());
    EXPECT_EQ(controller.window()->width(), int(FloatingPanelController::panelMinWidth));
}

TEST_F(FloatingPanelControllerTest, CopyRecoveryStaysUntilClosed)
{
    controller.showCopyRecovery(u"没有插入的文字"_s);
    EXPECT_EQ(viewModel().state(), State::CopyRecovery);
    EXPECT_EQ(viewModel().recoveryText(), u"没有插入的文字"_s);
    EXPECT_TRUE(viewModel().hasCopyAction());
    EXPECT_FALSE(viewModel().hasRetryAction());
    viewModel().copyRecoveryText();
    EXPECT_EQ(copied, QStringList {u"没有插入的文字"_s});
    scheduler->advance(milliseconds(60000));
    EXPECT_TRUE(visible()) << "copying does not close it, nor does time";
    // Closing ends the state, hides the window and removes the copy action, all without the
    // scheduler being advanced.
    viewModel().closeRecovery();
    EXPECT_EQ(viewModel().state(), State::Idle);
    EXPECT_FALSE(visible());
    EXPECT_FALSE(viewModel().hasCopyAction());
}

TEST_F(FloatingPanelControllerTest, VoiceRecoveryRetriesThroughTheCallersAction)
{
    int retries = 0;
    controller.showVoiceRecovery(u"未识别到内容"_s, u"再试一次"_s, [&retries] { ++retries; });
    EXPECT_EQ(viewModel().state(), State::VoiceRecovery);
    EXPECT_EQ(viewModel().recoveryTitle(), u"未识别到内容"_s);
    EXPECT_EQ(viewModel().recoveryPreviewText(), u"录音已保留"_s);
    EXPECT_EQ(viewModel().recoveryActionTitle(), u"再试一次"_s);
    EXPECT_FALSE(viewModel().hasCopyAction());
    // Retrying runs the caller's callback and leaves the state alone, so a caller that starts a
    // retry must also switch the panel, for example with setRetryTranscribing().
    viewModel().retryRecovery();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(viewModel().state(), State::VoiceRecovery) << "the caller changes the panel";

    // A result afterwards keeps the title but restores the action title.
    controller.setResult(QString(), u"已插入输入框"_s, false, u"test"_s);
    EXPECT_EQ(viewModel().recoveryTitle(), u"未识别到内容"_s);
    EXPECT_EQ(viewModel().recoveryActionTitle(), u"重试"_s);
    EXPECT_FALSE(viewModel().hasRetryAction());
}

TEST_F(FloatingPanelControllerTest, DismissHidesAtOnceAndKeepsTexts)
{
    controller.showCopyRecovery(u"kept"_s);
    // The scheduler is not advanced here: the window must be hidden by the time the call returns.
    // The recovery text stays readable, but the close action is gone.
    controller.dismissImmediately();
    EXPECT_EQ(viewModel().state(), State::Idle);
    EXPECT_FALSE(visible());
    EXPECT_EQ(viewModel().recoveryText(), u"kept"_s);
    EXPECT_FALSE(viewModel().recoveryCloseAction());
}

// Records which callback of a toast ran, in order and with its word, so a test can tell a commit
// from an undo and notice one that runs twice.
class ToastTest : public FloatingPanelControllerTest
{
protected:
    void showToast(const QString& word)
    {
        // The callbacks hold their own copy of the word because they run after showToast() has
        // returned, when the caller's string may be gone.
        controller.showHotwordToast(
            word, [this, word] { events.append(u"undo:"_s + word); },
            [this, word] { events.append(u"commit:"_s + word); });
    }

    QStringList events;
};

TEST_F(ToastTest, TimeoutCommitsAndHides)
{
    // The spaces and the line break are trimmed for display and for the logged length of 2, while
    // the commit callback still reports the word untrimmed.
    const QString word = u" 桥岚 \n"_s;
    showToast(word);
    EXPECT_EQ(viewModel().state(), State::HotwordToast);
    EXPECT_EQ(viewModel().hotwordRecognizedText(), u"桥岚"_s);
    EXPECT_TRUE(viewModel().hasUndoAction());
    EXPECT_GE(geometry().width(), 220);
    scheduler->advance(milliseconds(3999));
    EXPECT_TRUE(events.isEmpty());
    scheduler->advance(milliseconds(1));
    EXPECT_EQ(events, QStringList {u"commit:"_s + word}) << "the caller's word, as it was passed";
    EXPECT_TRUE(logged("Hotword", u"[Hotword] panel.commit_pending reason=timeout"_s));
    EXPECT_TRUE(logged("Hotword", u"panel.show word_len=2"_s));
    EXPECT_FALSE(logged("Hotword", u"桥岚"_s)) << "the dictated word stays out of the log";
    EXPECT_EQ(viewModel().state(), State::Idle);
    // The state is already Idle, but the window is checked after a zero advance, which lets a hide
    // queued without delay run first.
    scheduler->advance(milliseconds(0));
    EXPECT_FALSE(visible());
}

TEST_F(ToastTest, WidthFollowsTheWord)
{
    // The width is held between 220 and 420: one letter gets the lower bound and 120 wide
    // characters the upper one.
    showToast(u"a"_s);
    EXPECT_EQ(geometry().width(), 220);
    showToast(QString(120, u'词'));
    EXPECT_EQ(geometry().width(), 420);
}

TEST_F(ToastTest, SecondToastCommitsTheFirstAndUndoEndsOnlyItself)
{
    showToast(u"一"_s);
    // Copied before the second toast replaces the action in the view model, so the test can later
    // call an undo that belongs to an ended toast.
    const std::function<void()> firstUndo = viewModel().hotwordUndoAction();
    showToast(u"二"_s);
    EXPECT_EQ(events, QStringList {u"commit:一"_s});
    EXPECT_TRUE(logged("Hotword", u"panel.commit_pending reason=replace_toast"_s));
    viewModel().undoHotword();
    EXPECT_EQ(events, (QStringList {u"commit:一"_s, u"undo:二"_s}));
    EXPECT_EQ(viewModel().state(), State::Idle);
    // The first toast has ended: its old undo link does nothing, and no timeout commits again.
    firstUndo();
    viewModel().undoHotword();
    // Ten seconds is past the four-second timeout of both toasts, so a timer that survived the
    // commit or the undo would add another event.
    scheduler->advance(milliseconds(10000));
    EXPECT_EQ(events, (QStringList {u"commit:一"_s, u"undo:二"_s}));
}

TEST_F(ToastTest, BlankWordShowsNothingButTakesOver)
{
    showToast(u"前"_s);
    // Taken while the toast is still pending; after the blank word commits it, calling this copy
    // must not add an undo event.
    const std::function<void()> earlierUndo = viewModel().hotwordUndoAction();
    showToast(u" \n"_s);
    EXPECT_TRUE(logged("Hotword", u"[Hotword] panel.skip reason=empty_word"_s));
    EXPECT_EQ(events, QStringList {u"commit:前"_s}) << "the earlier toast is committed";
    EXPECT_EQ(viewModel().state(), State::HotwordToast) << "the panel keeps its state";
    // The committed toast cannot be undone any more.
    EXPECT_FALSE(viewModel().hasUndoAction());
    earlierUndo();
    EXPECT_EQ(events, QStringList {u"commit:前"_s});

    // A blank toast also cancels a pending hide.
    controller.setResult(QString(), u"已插入输入框"_s, false, u"test"_s);
    // The result above would hide after 350 ms. The blank toast cancels that timer and starts none
    // of its own, so the panel is still Done and visible ten seconds later.
    showToast(QString());
    scheduler->advance(milliseconds(10000));
    EXPECT_EQ(viewModel().state(), State::Done);
    EXPECT_TRUE(visible());
    EXPECT_EQ(events, QStringList {u"commit:前"_s}) << "neither callback of a blank toast";
}

// The calls nest: show() commits the first toast, that commit shows the second toast, and then
// show() continues and puts up the listening face. The second toast loses its face and undo action
// but keeps its timer, so its word is still committed after 4000 ms.
TEST_F(ToastTest, ToastFromATakeoverCommitKeepsItsTimerWithoutHidingTheNewFace)
{
    // The learner's queue shows the next toast from inside the commit.
    controller.showHotwordToast(
        u"甲"_s, [] {},
        [this] {
            events.append(u"commit:甲"_s);
            showToast(u"乙"_s);
        });
    controller.show(VoiceOutputMode::OralTranscript);
    EXPECT_EQ(viewModel().state(), State::Listening);
    EXPECT_FALSE(viewModel().hasUndoAction());
    EXPECT_EQ(events, QStringList {u"commit:甲"_s});
    scheduler->advance(milliseconds(4000));
    EXPECT_EQ(events, (QStringList {u"commit:甲"_s, u"commit:乙"_s}));
    EXPECT_EQ(viewModel().state(), State::Listening);
    // Runs a hide that the second toast's commit may have queued. The panel now belongs to the
    // listening state, so it must stay visible.
    scheduler->advance(milliseconds(0));
    EXPECT_TRUE(visible());
}

// The undo callback shows a new toast before undoHotword() has finished. The cleanup of the undone
// toast must not reset the state to Idle or hide the window under the new one.
TEST_F(ToastTest, ToastShownFromUndoStaysForItsOwnTime)
{
    controller.showHotwordToast(
        u"甲"_s,
        [this] {
            events.append(u"undo:甲"_s);
            showToast(u"乙"_s);
        },
        [this] { events.append(u"commit:甲"_s); });
    viewModel().undoHotword();
    EXPECT_EQ(viewModel().state(), State::HotwordToast);
    EXPECT_EQ(viewModel().hotwordRecognizedText(), u"乙"_s);
    // A hide left over from the undone toast would run here, well before the new toast's own 4000
    // ms.
    scheduler->advance(milliseconds(0));
    EXPECT_TRUE(visible());
    scheduler->advance(milliseconds(4000));
    EXPECT_EQ(events, (QStringList {u"undo:甲"_s, u"commit:乙"_s}));
    EXPECT_EQ(viewModel().state(), State::Idle);
}

// Covers the favorite shortcut choice, where the controller returns a task that stays pending
// until the user picks, declines or another presentation takes the panel.
class ChoiceTest : public FloatingPanelControllerTest
{
protected:
    std::vector<Option> options(int count)
    {
        std::vector<Option> made;
        for (int i = 0; i < count; ++i)
            made.push_back(option(i));
        return made;
    }
};

// Seven options are offered and five are kept. The panel is up as soon as the call returns, before
// anything waits on the task, and the first option is the one preselected.
TEST_F(ChoiceTest, ConfirmReturnsTheFirstOfAtMostFiveOptions)
{
    const std::vector<Option> offered = options(7);
    auto choice = controller.chooseFavoriteShortcut(u"发我的邮箱"_s, offered);
    EXPECT_EQ(viewModel().state(), State::FavoriteShortcutChoice);
    EXPECT_EQ(viewModel().favoriteShortcutOptions().size(), 5u);
    EXPECT_EQ(viewModel().favoriteShortcutRawText(), u"发我的邮箱"_s);
    EXPECT_EQ(geometry().size(), QSize(360, 128));
    EXPECT_EQ(viewModel().choiceTitle(), offered[0].title);
    viewModel().confirmChoice();
    // The second confirmation finds the choice already answered and must change nothing.
    viewModel().confirmChoice();
    // waitFor() spins the event loop until the task finishes, which lets the posted resumption
    // run. The comparison is with the offered object because its identifier is unique.
    EXPECT_EQ(QCoro::waitFor(choice), offered[0]);
    EXPECT_EQ(viewModel().state(), State::Idle);
    EXPECT_TRUE(viewModel().favoriteShortcutOptions().empty());
    EXPECT_TRUE(viewModel().favoriteShortcutRawText().isEmpty());
    EXPECT_FALSE(viewModel().favoriteShortcutSelectAction());
    EXPECT_FALSE(viewModel().favoriteShortcutKeepOriginalAction());
    scheduler->advance(milliseconds(0));
    EXPECT_FALSE(visible());
}

TEST_F(ChoiceTest, KeepingTheTextReturnsNone)
{
    // Declining gives an empty optional, the same answer as a choice that was taken over, so the
    // caller cannot tell the two apart from the result.
    auto choice = controller.chooseFavoriteShortcut(u"raw"_s, options(2));
    viewModel().keepOriginalText();
    EXPECT_EQ(QCoro::waitFor(choice), std::nullopt);
    EXPECT_EQ(viewModel().state(), State::Idle);
}

TEST_F(ChoiceTest, NoOptionsReturnNoneAndLeaveThePanel)
{
    controller.show(VoiceOutputMode::OralTranscript);
    // With nothing to offer, the task ends with none without anyone acting on the panel, and the
    // listening face is left in place.
    EXPECT_EQ(QCoro::waitFor(controller.chooseFavoriteShortcut(u"raw"_s, {})), std::nullopt);
    EXPECT_EQ(viewModel().state(), State::Listening);
}

TEST_F(ChoiceTest, AnyPresentationEndsAWaitingChoiceWithNone)
{
    auto first = controller.chooseFavoriteShortcut(u"raw"_s, options(1));
    // An earlier waiting caller gets none when the next choice takes the panel.
    auto second = controller.chooseFavoriteShortcut(u"raw"_s, options(2));
    EXPECT_EQ(QCoro::waitFor(first), std::nullopt);
    // A result counts as a presentation too: it ends the second choice and keeps the panel, so the
    // state is Done and not Idle afterwards.
    controller.setResult(QString(), u"已取消"_s, false, u"cancel"_s);
    EXPECT_EQ(QCoro::waitFor(second), std::nullopt);
    EXPECT_EQ(viewModel().state(), State::Done);
    EXPECT_TRUE(viewModel().favoriteShortcutOptions().empty());
}

// An input level paired with the value the view model should hold after the update.
struct LevelCase
{
    const char* name;
    double level;
    double stored;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputLevel : public FloatingPanelControllerTest,
                   public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P(InputLevel, IsClampedIntoZeroToOne)
{
    controller.updateInputLevel(GetParam().level);
    EXPECT_EQ(viewModel().inputLevel(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, InputLevel,
    ::testing::Values(LevelCase {"NotANumber", std::numeric_limits<double>::quiet_NaN(), 0},
                      LevelCase {"Infinite", std::numeric_limits<double>::infinity(), 0},
                      LevelCase {"AboveOne", 1.7, 1}, LevelCase {"Negative", -0.2, 0},
                      LevelCase {"InRange", 0.42, 0.42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FloatingPanelControllerTest, LevelsAreLoggedRarely)
{
    // The first audible level is logged even outside the listening state.
    controller.updateInputLevel(0.0005);
    EXPECT_TRUE(logLines("PanelState").isEmpty());
    controller.updateInputLevel(0.3);
    EXPECT_TRUE(logged("PanelState", u"panel.level state=idle"_s));
    EXPECT_TRUE(logged("PanelState", u"first_nonzero=1"_s));

    // Showing the panel starts the count again, so the next audible level is marked as the first
    // although 0.3 was logged before.
    controller.show(VoiceOutputMode::OralTranscript);
    clearLogs();
    controller.updateInputLevel(0.5); // the first after the show
    clock.advance(0.2);
    controller.updateInputLevel(0.5); // too soon
    // The manual clock counts in seconds: 0.2 + 0.4 puts the third update 0.6 s after the show,
    // which gives since_panel_ms=600. The update at 0.2 s writes no line.
    clock.advance(0.4);
    controller.updateInputLevel(0.5); // 0.6 s after the last line
    const QStringList lines = logLines("PanelState");
    // An assertion and not an expectation, because the checks below index both lines and would
    // read past the end of a shorter list.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].contains(u"first_nonzero=1"_s));
    EXPECT_TRUE(lines[1].contains(u"first_nonzero=0"_s));
    EXPECT_TRUE(lines[1].contains(u"since_panel_ms=600"_s));
}

} // namespace
} // namespace velliper

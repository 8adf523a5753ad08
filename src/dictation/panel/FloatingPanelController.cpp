/*
 * Runs one floating window and its QML scene, and switches a view model between faces for
 * listening, processing, results, notices, recovery and hotword toasts. A new face starts with
 * takeOver(), which ends the pending choice, toast and hide; then the contents are set and the
 * window is placed and brought to the front. The two processing faces change the contents only.
 * Delayed work goes through the scheduler and checks that the controller still exists, and toasts
 * also compare counters so that they don't close a newer face.
 */
#include "dictation/panel/FloatingPanelController.h"

#include "design/AppBrandFont.h"
#include "design/ContinuousRoundedRect.h"
#include "design/QmlImportPath.h"
#include "dictation/panel/FloatingPanelRules.h"
#include "dictation/panel/PanelScheduler.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "platform/FloatingWindowHints.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPolygon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;

namespace velliper {

namespace {

constexpr milliseconds kHotwordCommitDelay(4000);
// Ends the off-screen drawing when no frame is reported, so the window doesn't stay mapped out
// there.
constexpr milliseconds kUnseenFrameLimit(5000);
constexpr milliseconds kNoticeDelay(5000);
const QString kViewUrl = u"qrc:/qt/qml/Velliper/Panel/FloatingPanelView.qml"_s;

qreal panelHeightFor(FloatingPanelState state)
{
    switch (state) {
    case FloatingPanelState::CopyRecovery:
    case FloatingPanelState::VoiceRecovery:
        return FloatingPanelController::recoveryPanelHeight;
    case FloatingPanelState::FavoriteShortcutChoice:
        return FloatingPanelController::favoriteShortcutPanelHeight;
    default:
        return FloatingPanelController::panelHeight;
    }
}

} // namespace

FloatingPanelController::FloatingPanelController()
    : FloatingPanelController(Configuration {})
{ }

// Fills in the window hints, scheduler and clock, so the other methods use them without null
// checks. copyText and pointerPosition may stay empty and are tested where they are used. The
// clock is a bare address: one that is passed in must outlive the controller.
FloatingPanelController::FloatingPanelController(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_viewModel(new FloatingPanelViewModel(this))
{
    if (!m_configuration.windowHints)
        m_configuration.windowHints = std::make_shared<NoFloatingWindowHints>();
    if (!m_configuration.scheduler)
        m_configuration.scheduler = PanelScheduler::mainThread();
    if (!m_configuration.clock)
        m_configuration.clock = &Clock::system();
}

// Cancels the timers, then answers a waiting choice so that its coroutine doesn't stay suspended.
// An open toast's commit is dropped here without running, unlike in takeOver().
FloatingPanelController::~FloatingPanelController()
{
    if (m_pendingHideWorkItem)
        m_pendingHideWorkItem->cancel();
    if (m_pendingHotwordCommitWorkItem)
        m_pendingHotwordCommitWorkItem->cancel();
    if (m_unseenFrameLimit)
        m_unseenFrameLimit->cancel();
    cancelPendingFavoriteShortcutChoice();
    // The scene goes before its engine.
    delete m_root.data();
    // Deleting the scene has already removed it from the content item, its parent, so the window
    // doesn't delete it a second time.
    m_panel.reset();
}

QString FloatingPanelController::modeTitle(VoiceOutputMode mode)
{
    return panelModeTitle(mode);
}

// In seconds; the log lines multiply by 1000 for milliseconds.
double FloatingPanelController::uptime() const
{
    return m_configuration.clock->uptime();
}

void FloatingPanelController::prepare()
{
    if (!m_panel)
        createPanel();
}

// Builds the engine, the window and the scene but doesn't show anything. Must run once only, as a
// second call would replace the window under the scene; callers test m_panel first.
void FloatingPanelController::createPanel()
{
    const double start = uptime();
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.create.enter");
    m_engine = std::make_unique<QQmlEngine>();
    addQmlImportPaths(*m_engine);

    m_panel = std::make_unique<QQuickWindow>();
    m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                      | Qt::WindowDoesNotAcceptFocus);
    m_panel->setProperty("_q_showWithoutActivating", true);
    // The window's name for assistive technology: the program's, whose panel it is.
    m_panel->setTitle(QGuiApplication::applicationDisplayName());
    // The alpha channel lets the transparent colour show what is behind the window. The format has
    // to be set before create(), because the native window takes it at creation.
    QSurfaceFormat format = m_panel->format();
    format.setAlphaBufferSize(8);
    m_panel->setFormat(format);
    m_panel->setColor(Qt::transparent);
    m_panel->resize(int(panelMinWidth), int(panelHeight));
    m_panel->create(); // the native window now, not at the first show
    m_configuration.windowHints->windowCreated(*m_panel);
    // Without real transparency the window is cut to the capsule's outline instead, see
    // updateMask().
    m_maskWindow = !m_configuration.windowHints->drawsTransparency();
    // The off-screen showing doesn't count as an appearance; m_unseenFrameStart is set before that
    // show() for this test.
    connect(m_panel.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible && !m_unseenFrameStart)
            m_viewModel->noteViewAppeared();
    });
    // Swapped on the render thread where the scene graph has one.
    connect(
        m_panel.get(), &QQuickWindow::frameSwapped, this,
        [this] {
            // Set by the first frame of any showing, so drawFirstFrameUnseen() has nothing left to
            // do after a normal one.
            m_drewFirstFrame = true;
            if (m_unseenFrameStart)
                endUnseenFrame("drawn");
        },
        Qt::QueuedConnection);

    // The view comes from the program's resources, so it is loaded without waiting and can be
    // created on the next line. The initial properties are in place before the scene's bindings
    // first run.
    QQmlComponent component(m_engine.get(), QUrl(kViewUrl));
    QObject* object
        = component.createWithInitialProperties({{u"viewModel"_s, QVariant::fromValue(m_viewModel)},
                                                 {u"capsuleWidth"_s, capsuleWidth},
                                                 {u"capsuleHeight"_s, capsuleHeight},
                                                 {u"masked"_s, m_maskWindow}});
    m_root = qobject_cast<QQuickItem*>(object);
    // On failure the window stays usable but empty, which is why other methods test m_root. An
    // object that isn't a QQuickItem is deleted here.
    if (!m_root) {
        qCCritical(lcPanelState(), "[PanelUI] view.load.failed %s",
                   qPrintable(component.errorString()));
        delete object;
    } else {
        // Keeps the QML engine's garbage collector from deleting the scene, which the destructor
        // deletes itself.
        QQmlEngine::setObjectOwnership(m_root, QQmlEngine::CppOwnership);
        m_root->setParentItem(m_panel->contentItem());
        // Also the window's object child, so that the scene's items can be found from it.
        m_root->setParent(m_panel->contentItem());
        if (m_maskWindow) {
            // The property is declared in QML, so the connection is made by name and needs a slot
            // without arguments. The signal reports later changes only, hence the direct
            // updateMask() call for the first shape.
            QQmlProperty(m_root, u"maskRect"_s).connectNotifySignal(this, SLOT(updateMaskSlot()));
            updateMask();
        }
    }
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.create.exit ms=%f", (uptime() - start) * 1000);
}

// Shows the window outside the desktop until one frame is drawn, so the work of the first frame is
// done before the user needs the panel. Does nothing when a frame was drawn, when this is already
// running or when the panel is visible.
void FloatingPanelController::drawFirstFrameUnseen()
{
    prepare();
    if (m_drewFirstFrame || m_unseenFrameStart || m_panel->isVisible())
        return;
    // Marks the off-screen phase and has to be set before show(), since the signal handlers and
    // the placing methods test it.
    m_unseenFrameStart = uptime();
    m_presentationsBeforeUnseenFrame = m_presentations;
    setListeningFace(VoiceOutputMode::OralTranscript);
    m_currentPanelWidth = panelMinWidth;
    // Negative coordinates are outside the X screen whatever its monitors: nothing there is seen.
    const QRect desktop = m_panel->screen() ? m_panel->screen()->virtualGeometry() : QRect();
    // Bypassing the window manager keeps it from moving the window back onto a monitor. With a
    // desktop starting at 0, 0 the window's bottom edge lies at -64.
    m_panel->setFlag(Qt::BypassWindowManagerHint, true);
    m_panel->setGeometry(desktop.left() - int(panelMaxWidth) - 64,
                         desktop.top() - int(panelHeight) - 64, int(panelMinWidth),
                         int(panelHeight));
    if (m_root)
        m_root->setSize(QSizeF(panelMinWidth, panelHeight));
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.firstFrame.unseen.begin");
    m_panel->show();
    QPointer<FloatingPanelController> self(this);
    m_unseenFrameLimit = m_configuration.scheduler->schedule(kUnseenFrameLimit, [self] {
        if (self && self->m_unseenFrameStart)
            self->endUnseenFrame("timeout");
    });
}

// Needs m_unseenFrameStart to be set, as it is dereferenced at once; each caller tests it.
// Clearing it first means that a later frame or timeout finds the phase over.
void FloatingPanelController::endUnseenFrame(const char* reason)
{
    const double start = *std::exchange(m_unseenFrameStart, std::nullopt);
    if (auto limit = std::exchange(m_unseenFrameLimit, nullptr))
        limit->cancel();
    // Hidden before the flag changes, so the window manager takes over a window that isn't mapped.
    m_panel->hide();
    m_panel->setFlag(Qt::BypassWindowManagerHint, false);
    // The face goes back to idle unless a presentation has set its own meanwhile.
    if (m_presentations == m_presentationsBeforeUnseenFrame)
        m_viewModel->setState(FloatingPanelState::Idle);
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.firstFrame.unseen.end reason=%s ms=%f", reason,
           (uptime() - start) * 1000);
}

QRect FloatingPanelController::targetArea() const
{
    // The pointer is a round trip to the display server, at every panel show: only asked where
    // it chooses between screens.
    const QList<QScreen*> screens = QGuiApplication::screens();
    // A supplied pointer function is honoured even with one screen.
    if (screens.size() == 1 && !m_configuration.pointerPosition)
        return screens.front()->availableGeometry();
    const QPoint pointer
        = m_configuration.pointerPosition ? m_configuration.pointerPosition() : QCursor::pos();
    // No screen contains a pointer that lies in a gap between monitors; the primary screen is used
    // then. With no screen at all the result is an empty rectangle.
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Centres the panel horizontally and keeps it bottomInset above the lower edge of the usable area.
// On an area that starts at x = 1920 and is 1920 wide, a panel 400 wide goes to 1920 + (1920 -
// 400) / 2 = 2680. m_currentPanelWidth must be set before the call.
void FloatingPanelController::repositionPanel(FloatingPanelState presented)
{
    if (!m_panel)
        return;
    // Hidden before it moves: mapped, the window would show its last frame on the screen.
    if (m_unseenFrameStart)
        endUnseenFrame("presented");
    const QRect area = targetArea();
    const qreal width = m_currentPanelWidth;
    const qreal height = panelHeightFor(presented);
    const qreal x = area.x() + (area.width() - width) / 2;
    const qreal y = area.y() + area.height() - bottomInset - height;
    m_panel->setGeometry(qRound(x), qRound(y), qRound(width), qRound(height));
    if (m_root)
        m_root->setSize(QSizeF(width, height));
}

// Needs an existing window: show(), present() and showHotwordToast() create it first.
void FloatingPanelController::orderFront()
{
    if (m_unseenFrameStart)
        endUnseenFrame("presented");
    // A window manager forgets a window's desktop when it is hidden: tell it again each time.
    if (!m_panel->isVisible())
        m_configuration.windowHints->prepare(*m_panel);
    m_panel->show();
    // Brings a panel that is already visible above other windows, where show() alone changes
    // nothing.
    m_panel->raise();
}

// An off-screen window is ended properly rather than just hidden, because its timer and window
// flag must be reset too.
void FloatingPanelController::orderOut()
{
    if (m_unseenFrameStart)
        endUnseenFrame("hidden");
    else if (m_panel)
        m_panel->hide();
}

void FloatingPanelController::updateMaskSlot()
{
    updateMask();
}

void FloatingPanelController::updateMask()
{
    if (!m_maskWindow || !m_root || !m_panel)
        return;
    const QRectF rect = m_root->property("maskRect").toRectF();
    const qreal radius = m_root->property("maskRadius").toReal();
    // An empty region removes the mask, so the window isn't clipped while the scene has no shape
    // to report.
    if (rect.isEmpty()) {
        m_panel->setMask(QRegion());
        return;
    }
    // Converted to whole pixels, since a window mask can't hold partly covered ones.
    const QPolygon outline = continuousRoundedRect(rect, radius).toFillPolygon().toPolygon();
    m_panel->setMask(QRegion(outline));
}

// The common start of each new face. It ends an open choice with no answer, commits an open toast,
// drops the planned hide and counts the presentation, which tells older callbacks that the face is
// no longer theirs. Call it before setting contents, because it clears some of them.
void FloatingPanelController::takeOver(const char* reason)
{
    cancelPendingFavoriteShortcutChoice();
    commitPendingHotwordToastIfNeeded(reason);
    // Comes after the commit, whose callback is foreign code: a hide which that callback planned
    // is dropped as well.
    if (auto item = std::exchange(m_pendingHideWorkItem, nullptr))
        item->cancel();
    ++m_presentations;
    m_visibleToast = 0;
}

// Expects an empty slot, which takeOver() leaves behind; an earlier item would be overwritten
// without being cancelled. When the time is up, hide() does the actual work.
void FloatingPanelController::scheduleHide(milliseconds delay)
{
    QPointer<FloatingPanelController> self(this);
    m_pendingHideWorkItem = m_configuration.scheduler->schedule(delay, [self] {
        if (self)
            self->hide(milliseconds(0));
    });
}

// The face turns idle at once, while the window goes away after the delay, through the scheduler
// even for 0 ms. A takeover in between cancels that and keeps the window. A pending toast isn't
// touched: its timer still commits it later.
void FloatingPanelController::hide(milliseconds delay)
{
    cancelPendingFavoriteShortcutChoice();
    if (auto item = std::exchange(m_pendingHideWorkItem, nullptr))
        item->cancel();
    // Tells the toast's timer that its face is gone, so that it commits without hiding the panel
    // again.
    m_visibleToast = 0;
    m_viewModel->setState(FloatingPanelState::Idle);
    QPointer<FloatingPanelController> self(this);
    m_pendingHideWorkItem = m_configuration.scheduler->schedule(delay, [self] {
        if (self)
            self->orderOut();
    });
}

void FloatingPanelController::show(VoiceOutputMode mode)
{
    const double start = uptime();
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.show.enter mode=%s", qPrintable(rawValue(mode)));
    takeOver("show");
    if (!m_panel) {
        qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.create.required");
        createPanel();
        qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.create.done ms=%f", (uptime() - start) * 1000);
    }
    m_currentPanelWidth = panelMinWidth;
    const double placing = uptime();
    repositionPanel(FloatingPanelState::Listening);
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.reposition.done ms=%f", (uptime() - placing) * 1000);
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.orderFront.before");
    const double ordering = uptime();
    orderFront();
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.orderFront.after ms=%f totalShow ms=%f",
           (uptime() - ordering) * 1000, (uptime() - start) * 1000);

    // Remembered for a later setProcessing() without a mode.
    m_activeMode = mode;
    setListeningFace(mode);

    // Restarts the level logging for this showing: times count from here and the first audible
    // level is logged once more.
    m_panelShownUptime = uptime();
    m_lastInputLevelLogUptime = 0;
    m_didLogFirstNonZeroInputLevel = false;
    qCInfo(lcLaunchPerf(), "[LaunchPerf] panel.show.ready ms=%f", (uptime() - start) * 1000);
    qCInfo(lcPanelState(),
           "[PanelUI] show.ready state=listening mode=%s level=0.000 panel_visible=%d",
           qPrintable(rawValue(mode)), int(m_panel->isVisible()));
}

// Shared by show() and the off-screen frame. The state changes last, so the listening face doesn't
// start with values from an earlier one.
void FloatingPanelController::setListeningFace(VoiceOutputMode mode)
{
    m_viewModel->setModeTitle(panelModeTitle(mode));
    m_viewModel->setStatusNote(u"按住所选快捷键说话"_s);
    m_viewModel->setPartialText(QString());
    m_viewModel->setInputLevel(0);
    m_viewModel->setCountdownWarningText(QString());
    m_viewModel->setHotwordUndoAction(nullptr);
    m_viewModel->setState(FloatingPanelState::Listening);
}

// Without a mode the text follows the last one given to show() or to this method. The window isn't
// opened here, but the takeover cancels a planned hide, so a visible panel stays up.
void FloatingPanelController::setProcessing(std::optional<VoiceOutputMode> mode)
{
    takeOver("set_processing");
    if (mode)
        m_activeMode = *mode;
    m_viewModel->setCountdownWarningText(QString());
    m_viewModel->setHotwordUndoAction(nullptr);
    m_viewModel->setStatusNote(panelProcessingText(m_activeMode));
    m_viewModel->setState(FloatingPanelState::Processing);
}

// Uses the same state as setProcessing() with its own text, and leaves m_activeMode unchanged.
void FloatingPanelController::setRetryTranscribing()
{
    takeOver("set_retry_transcribing");
    m_viewModel->setCountdownWarningText(QString());
    m_viewModel->setHotwordUndoAction(nullptr);
    m_viewModel->setStatusNote(u"重试转写中"_s);
    m_viewModel->setState(FloatingPanelState::Processing);
}

// Drops the callbacks of earlier faces. Call it before installing new ones, or they are lost. The
// toast's commit is kept elsewhere and handled by takeOver().
void FloatingPanelController::clearActions()
{
    m_viewModel->setCountdownWarningText(QString());
    m_viewModel->setHotwordUndoAction(nullptr);
    m_viewModel->setRecoveryCopyAction(nullptr);
    m_viewModel->setRecoveryRetryAction(nullptr);
    m_viewModel->setRecoveryCloseAction(nullptr);
    m_viewModel->setFavoriteShortcutSelectAction(nullptr);
    m_viewModel->setFavoriteShortcutKeepOriginalAction(nullptr);
}

// Expects the takeover to be done. If the off-screen frame is still running, repositionPanel()
// ends it, and without the raised counter that would set the state back to idle.
void FloatingPanelController::present(FloatingPanelState state, qreal width)
{
    if (!m_panel)
        createPanel();
    m_currentPanelWidth = width;
    m_viewModel->setState(state);
    repositionPanel(state);
    orderFront();
}

// Shows the finished text. A persistent result gets no timer and stays until another call hides or
// replaces it; otherwise the note decides how long it is shown.
void FloatingPanelController::setResult(const QString& text, const std::optional<QString>& note,
                                        bool persist, const QString& source)
{
    // The text is dictated content: only its length is logged.
    qCInfo(lcPanelState(), "[PanelState] set_result source=%s note=%s text_len=%lld persist=%s",
           qPrintable(source), qPrintable(note.value_or(QString())),
           qlonglong(text.toUcs4().size()), persist ? "1" : "0");
    takeOver("set_result");
    m_viewModel->setResultText(text);
    m_viewModel->setNotice(false);
    m_viewModel->setStatusNote(note.value_or(QString()));
    clearActions();
    // Puts back the standard title, which showVoiceRecovery() may have replaced.
    m_viewModel->setRecoveryActionTitle(u"重试"_s);
    present(FloatingPanelState::Done, panelMinWidth);
    if (!persist)
        scheduleHide(panelAutoHideDelay(note));
}

void FloatingPanelController::showLoginRequiredNotice()
{
    // Unlike showNotice(), this also clears the mode title and the partial text.
    takeOver("login_notice");
    m_viewModel->setModeTitle(QString());
    m_viewModel->setPartialText(QString());
    presentNotice(u"请登录后使用"_s);
}

void FloatingPanelController::showNotice(const QString& note, const QString& source)
{
    qCInfo(lcPanelState(), "[PanelState] notice source=%s note=%s", qPrintable(source),
           qPrintable(note));
    takeOver("notice");
    presentNotice(note);
}

// Shares the Done state with results; the notice flag tells them apart, and setResult() turns it
// off again. The caller has already done the takeover. The panel is as wide as the note needs and
// closes after 5 seconds.
void FloatingPanelController::presentNotice(const QString& note)
{
    m_viewModel->setResultText(QString());
    clearActions();
    m_viewModel->setNotice(true);
    m_viewModel->setStatusNote(note);
    present(FloatingPanelState::Done, panelWidthForText(note, AppBrandFont::widgetFont(14)));
    scheduleHide(kNoticeDelay);
}

// Fills both recovery faces; a null callback means the action isn't offered by the caller. No hide
// is planned, so the panel stays until it is closed or replaced.
void FloatingPanelController::showRecovery(FloatingPanelState state, const RecoveryFace& face)
{
    m_viewModel->setResultText(QString());
    m_viewModel->setStatusNote(QString());
    // Must precede the setters below, as it would otherwise remove the new copy and retry
    // callbacks.
    clearActions();
    m_viewModel->setRecoveryTitle(face.title);
    m_viewModel->setRecoveryPreview(face.preview);
    m_viewModel->setRecoveryText(face.text);
    m_viewModel->setRecoveryCopyAction(face.copy);
    m_viewModel->setRecoveryRetryAction(face.retry);
    // Without a title the previous one is kept.
    if (face.actionTitle)
        m_viewModel->setRecoveryActionTitle(*face.actionTitle);
    QPointer<FloatingPanelController> self(this);
    m_viewModel->setRecoveryCloseAction([self] {
        if (self)
            self->dismissImmediately();
    });
    present(state, recoveryPanelWidth);
}

void FloatingPanelController::showCopyRecovery(const QString& text)
{
    takeOver("copy_recovery");
    const auto copyText = m_configuration.copyText;
    // Holds its own copies of the text and the function, so it doesn't depend on the controller
    // when it runs.
    const auto copy = [copyText, text] {
        if (copyText) {
            copyText(text);
        } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
    // The values are matched by position, so their order must follow the members of RecoveryFace.
    showRecovery(FloatingPanelState::CopyRecovery,
                 {u"复制最后的转录"_s, QString(), text, copy, nullptr, std::nullopt});
}

// The note becomes the title, and the face has a retry callback but no copy callback.
void FloatingPanelController::showVoiceRecovery(const QString& note, const QString& actionTitle,
                                                std::function<void()> onRetry)
{
    takeOver("voice_recovery");
    showRecovery(FloatingPanelState::VoiceRecovery,
                 {note, u"录音已保留"_s, QString(), nullptr, std::move(onRetry), actionTitle});
}

// Hides the window directly, whereas hide() goes through the scheduler. The takeover commits an
// open toast and answers an open choice first.
void FloatingPanelController::dismissImmediately()
{
    takeOver("dismiss");
    clearActions();
    m_viewModel->setState(FloatingPanelState::Idle);
    orderOut();
}

// Shows a word with a chance to undo it for 4 seconds. Undo runs onUndo and drops the commit; the
// timeout or the next takeover runs onCommit. So at most one of the two callbacks runs for a
// toast.
void FloatingPanelController::showHotwordToast(const QString& recognizedWord,
                                               std::function<void()> onUndo,
                                               std::function<void()> onCommit)
{
    takeOver("replace_toast");
    if (!m_panel)
        createPanel();
    const QString word = recognizedWord.trimmed();
    // The takeover above has already committed the previous toast. For a blank word neither
    // callback is kept or called.
    if (word.isEmpty()) {
        qCInfo(lcHotword(), "[Hotword] panel.skip reason=empty_word");
        return;
    }
    m_currentPanelWidth = hotwordToastPanelWidth(word, AppBrandFont::widgetFont(12));
    repositionPanel(FloatingPanelState::HotwordToast);
    orderFront();
    m_viewModel->setHotwordRecognizedText(word);
    // The word comes from the user's dictation: only its length is logged.
    qCInfo(lcHotword(), "[Hotword] panel.show word_len=%lld width=%f",
           qlonglong(word.toUcs4().size()), m_currentPanelWidth);

    // Identifies this toast in its callbacks; 0 means no toast in m_pendingToast and
    // m_visibleToast.
    const quint64 toast = ++m_toastCount;
    QPointer<FloatingPanelController> self(this);
    m_viewModel->setHotwordUndoAction([self, toast, onUndo = std::move(onUndo)] {
        // A toast that has already ended (committed by a takeover, or undone) stays ended.
        if (!self || self->m_pendingToast != toast)
            return;
        // Before onUndo, since that may present a new face, whose takeover would otherwise commit
        // the word being undone.
        self->clearPendingHotwordToastCommit();
        // If the count goes from 7 to 8 during the callback, a new face is up and the hide below
        // is skipped.
        const quint64 presentations = self->m_presentations;
        if (onUndo)
            onUndo();
        // The panel closes unless the callback presented the next toast.
        if (self && self->m_presentations == presentations)
            self->hide(milliseconds(0));
    });
    m_viewModel->setCountdownWarningText(QString());
    m_viewModel->setFavoriteShortcutSelectAction(nullptr);
    m_viewModel->setFavoriteShortcutKeepOriginalAction(nullptr);
    m_viewModel->setState(FloatingPanelState::HotwordToast);
    // Two separate facts: this one says that the face is up, m_pendingToast that the commit is
    // still open. hide() ends the first but not the second.
    m_visibleToast = toast;
    m_pendingToast = toast;
    m_pendingHotwordCommitAction = std::move(onCommit);
    m_pendingHotwordCommitWorkItem
        = m_configuration.scheduler->schedule(kHotwordCommitDelay, [self, toast] {
              if (!self || self->m_pendingToast != toast)
                  return;
              // Read before the commit, because its callback may start a presentation that resets
              // the value.
              const bool onScreen = self->m_visibleToast == toast;
              const quint64 presentations = self->m_presentations;
              self->commitPendingHotwordToastIfNeeded("timeout");
              // Only the toast's own face is hidden, and not when the callback presented the
              // next toast.
              if (self && onScreen && self->m_presentations == presentations)
                  self->hide(milliseconds(0));
          });
}

// The action, number and timer are cleared before the callback runs. If it presents something, the
// takeover comes back here, finds no action and returns, so the commit can't run twice. The local
// copy keeps the function alive during the call.
void FloatingPanelController::commitPendingHotwordToastIfNeeded(const char* reason)
{
    if (!m_pendingHotwordCommitAction)
        return;
    const std::function<void()> commit = std::exchange(m_pendingHotwordCommitAction, nullptr);
    m_pendingToast = 0;
    if (auto item = std::exchange(m_pendingHotwordCommitWorkItem, nullptr))
        item->cancel();
    // A committed toast can no longer be undone, also where its face stays (a blank toast).
    m_viewModel->setHotwordUndoAction(nullptr);
    qCInfo(lcHotword(), "[Hotword] panel.commit_pending reason=%s", reason);
    commit();
}

// Forgets the toast without running its commit, which is what an undo needs.
void FloatingPanelController::clearPendingHotwordToastCommit()
{
    if (auto item = std::exchange(m_pendingHotwordCommitWorkItem, nullptr))
        item->cancel();
    m_pendingHotwordCommitAction = nullptr;
    m_pendingToast = 0;
}

// Passes the level on and logs a sample of it: the first one above 0.001 after each show(), then
// one per half second while listening.
void FloatingPanelController::updateInputLevel(double level)
{
    // Keeps the view model within 0 and 1: 1.7 becomes 1, and NaN or infinity becomes 0.
    const double clamped = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    m_viewModel->setInputLevel(clamped);
    const bool first = !m_didLogFirstNonZeroInputLevel && clamped > 0.001;
    const double now = uptime();
    const bool periodic = m_viewModel->state() == FloatingPanelState::Listening
        && now - m_lastInputLevelLogUptime >= 0.5;
    if (!first && !periodic)
        return;
    if (first)
        m_didLogFirstNonZeroInputLevel = true;
    // Set for both kinds of entry, so the next periodic one comes at least 0.5 seconds after the
    // first audible level.
    m_lastInputLevelLogUptime = now;
    // since_panel_ms is -1 when no showing has been timed yet.
    qCInfo(lcPanelState(),
           "[PanelUI] panel.level state=%s level=%f first_nonzero=%s since_panel_ms=%f "
           "visible=%d",
           qPrintable(floatingPanelStateName(m_viewModel->state())), clamped, first ? "1" : "0",
           m_panelShownUptime > 0 ? (now - m_panelShownUptime) * 1000 : -1.0,
           int(m_panel && m_panel->isVisible()));
}

} // namespace velliper

#pragma once

#include "core/VoiceOutputMode.h"
#include "dictation/panel/FloatingPanelViewModel.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace velliper {

class Clock;
class DispatchWorkItem;
class FloatingWindowHints;
class PanelScheduler;

// The floating panel that tells the user what a dictation is doing: a capsule near the bottom of
// the screen under the pointer while recording and processing, a short note of the outcome, the
// hotword toast with its undo link, the recovery panel (copy the text, or retry a kept
// recording) and the memory choice. It owns one window, a frameless tool window on top of every
// other, on every desktop, that never takes the keyboard focus, and the one view model the
// window's QML draws.
//
// Every presenting operation first takes the panel over: a waiting memory choice ends with no
// option, a toast still waiting for its commit is committed, and a pending hide is cancelled.
// The hide and toast timers hold the controller weakly; a toast ends in exactly one of its two
// callbacks, and the memory choice's caller is resumed exactly once.
//
// Main thread only; the callbacks are called on the main thread and may call the controller
// again. Lives for the whole process. Nothing throws.
class FloatingPanelController : public QObject
{
    Q_OBJECT
public:
    using Option = FavoriteShortcutResolutionOption;

    struct Configuration
    {
        // Desktop hints for the window; none assumes a desktop that draws transparency.
        std::shared_ptr<FloatingWindowHints> windowHints {};
        // The hide and toast timers; none uses Qt timers.
        std::shared_ptr<PanelScheduler> scheduler {};
        Clock* clock = nullptr;
        // Where the pointer is, in screen coordinates; none asks Qt.
        std::function<QPoint()> pointerPosition {};
        // Puts text on the clipboard; none uses the application's clipboard.
        std::function<void(const QString&)> copyText {};
    };

    static constexpr qreal panelMinWidth = 220;
    static constexpr qreal panelMaxWidth = 420;
    static constexpr qreal panelHeight = 56;
    static constexpr qreal recoveryPanelWidth = 260;
    static constexpr qreal recoveryPanelHeight = 122;
    static constexpr qreal favoriteShortcutPanelWidth = 360;
    static constexpr qreal favoriteShortcutPanelHeight = 128;
    static constexpr qreal bottomInset = 18;
    static constexpr qreal capsuleWidth = 156;
    static constexpr qreal capsuleHeight = 40;

    FloatingPanelController();
    explicit FloatingPanelController(Configuration configuration, QObject* parent = nullptr);
    ~FloatingPanelController() override;

    FloatingPanelViewModel* viewModel() const { return m_viewModel; }
    // The window, once created; for placement checks and tests.
    QQuickWindow* window() const { return m_panel.get(); }

    // Creates the window and loads its scene without showing it, so that the first
    // presentation only places and shows it. The application calls it at launch.
    void prepare();
    // Has the window (prepared first if needed) draw its first frame now, the listening face,
    // where nobody sees it: left to no window manager (never listed, never given the focus) and
    // placed beyond the screens' top-left corner, then hidden again. A window's first frame
    // starts its renderer, which holds the main thread for up to most of a second on a loaded
    // machine; drawn at launch, the first dictation's panel shows as fast as later ones. A
    // presentation meanwhile ends it first; a frame that does not come within 5 s is given up.
    void drawFirstFrameUnseen();
    // Whether the window has drawn a frame, seen or not.
    bool hasDrawnFirstFrame() const { return m_drewFirstFrame; }

    void show(VoiceOutputMode mode);
    void setProcessing(std::optional<VoiceOutputMode> mode);
    void setRetryTranscribing();
    void setResult(const QString& text, const std::optional<QString>& note, bool persist,
                   const QString& source);
    void showCopyRecovery(const QString& text);
    void showVoiceRecovery(const QString& note, const QString& actionTitle,
                           std::function<void()> onRetry);
    void showLoginRequiredNotice();
    // A note that asks the user to act (connect a microphone, ...): the done capsule with a
    // warning symbol, as wide as the whole note, for long enough to read it (5 s).
    void showNotice(const QString& note, const QString& source);
    void showHotwordToast(const QString& recognizedWord, std::function<void()> onUndo,
                          std::function<void()> onCommit);
    // The option the user confirmed; none when the text is kept as dictated, when there is
    // nothing to choose, or when another presentation takes the panel over.
    QCoro::Task<std::optional<Option>> chooseFavoriteShortcut(QString rawText,
                                                              std::vector<Option> options);
    void updateInputLevel(double level);
    void dismissImmediately();

    static QString modeTitle(VoiceOutputMode mode);

private Q_SLOTS:
    void updateMaskSlot();

private:
    struct ChoiceWait;
    class ChoiceAwaiter;

    // What a recovery panel shows.
    struct RecoveryFace
    {
        QString title;
        QString preview;
        QString text;
        std::function<void()> copy;
        std::function<void()> retry;
        std::optional<QString> actionTitle;
    };

    void takeOver(const char* reason);
    // Every button action none and the countdown empty.
    void clearActions();
    // The window (created if needed) placed for `state` at `width` and ordered front.
    void present(FloatingPanelState state, qreal width);
    void showRecovery(FloatingPanelState state, const RecoveryFace& face);
    void presentNotice(const QString& note);
    void hide(std::chrono::milliseconds delay);
    void createPanel();
    // The listening face's texts and state for `mode`, level silent.
    void setListeningFace(VoiceOutputMode mode);
    // Hides the window drawn out of sight and gives it back to the window manager.
    void endUnseenFrame(const char* reason);
    void repositionPanel(FloatingPanelState presented);
    void orderFront();
    void orderOut();
    void updateMask();
    void scheduleHide(std::chrono::milliseconds delay);
    void commitPendingHotwordToastIfNeeded(const char* reason);
    void clearPendingHotwordToastCommit();
    void cancelPendingFavoriteShortcutChoice();
    void resolveFavoriteShortcutChoice(std::optional<Option> option);
    double uptime() const;
    QRect targetArea() const;

    Configuration m_configuration;
    FloatingPanelViewModel* m_viewModel;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_panel;
    QPointer<QQuickItem> m_root;
    bool m_maskWindow = false;
    bool m_drewFirstFrame = false;
    // While the first frame is drawn out of sight: when it began, and the presentations then.
    std::optional<double> m_unseenFrameStart;
    quint64 m_presentationsBeforeUnseenFrame = 0;
    std::shared_ptr<DispatchWorkItem> m_unseenFrameLimit;
    qreal m_currentPanelWidth = panelMinWidth;
    std::shared_ptr<DispatchWorkItem> m_pendingHideWorkItem;
    std::shared_ptr<DispatchWorkItem> m_pendingHotwordCommitWorkItem;
    std::function<void()> m_pendingHotwordCommitAction;
    std::shared_ptr<ChoiceWait> m_pendingFavoriteShortcutChoice;
    VoiceOutputMode m_activeMode = VoiceOutputMode::OralTranscript;
    double m_panelShownUptime = 0;
    double m_lastInputLevelLogUptime = 0;
    bool m_didLogFirstNonZeroInputLevel = false;
    // Counts presentations, so that a toast's end knows whether its callback showed something.
    quint64 m_presentations = 0;
    // The toast on screen (0: none), so that a toast's timeout never hides another face, and the
    // toast waiting for its commit or undo (0: none), so that each toast ends once.
    quint64 m_visibleToast = 0;
    quint64 m_pendingToast = 0;
    quint64 m_toastCount = 0;
};

} // namespace velliper

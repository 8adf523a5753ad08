#pragma once

#include "ui/shell/ShellServices.h"

#include <QObject>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QQuickView;

namespace velliper {

class HostAppView;

// The main window: the shell of the main window (sidebar and pages) with the first-run
// permission screen and the update failure overlay of this area, 1180 x 792 and centred the first
// time. Closing it leaves the application in the tray and lets go of the window's scene, QML
// engine and page data, and, once it stays closed for a few seconds, of the shared pictures that
// only it showed (the freed memory goes back to the system from the background pool, never the
// GUI thread); the next show builds them again, with the shell's view model (the page shown, the
// account screens' state) and the window's geometry kept.
// Where the window and the frame that the window manager adds would not fit into the screen's
// available area (at the launch size, or at the size it was left at on a larger screen), it is
// made smaller, and its minimum size with it, and placed inside that area.
//
// A window the program shows on its own (at launch, the fallback) while a dictation is under way
// takes no focus at all: the keys of that dictation belong to the window the user speaks into.
//
// Main thread only; nothing throws (a page that fails to load is logged and the window stays
// empty). The services must outlive the controller. VELLIPER_TEST_SHOW_HOLD_SECONDS in the
// environment makes show() hold the GUI thread that long first, and
// VELLIPER_TEST_LAUNCH_SHOW_HOLD_SECONDS showAtLaunch() (tests: a window that takes seconds to
// come); VELLIPER_TEST_SHOW_STARTS names a program that show() starts first, detached, as the
// settings page starts the desktop's programs (tests: what such a program inherits);
// VELLIPER_TEST_SHOW_WRITES_TO_STDERR makes it write a line to stderr through stdio first, as
// libraries write their warnings (tests: a GUI thread stuck on a paused terminal).
class MainWindowController : public QObject
{
    Q_OBJECT
public:
    explicit MainWindowController(ShellServices services, QObject* parent = nullptr);
    ~MainWindowController() override;

    // Asked once a window the program shows on its own is made, just before it maps: whether a
    // dictation is under way (making the window holds this thread, and the hotkey's thread may
    // begin one meanwhile). None: never.
    void setDictationUnderWay(std::function<bool()> underWay);

    // Shows the window (making it first), raises it and asks for the focus: the user asked.
    void show();
    // Shows the window (making it first) without asking for the focus: the window manager gives
    // a new window the focus as it maps it, while our request would leave only after the map,
    // possibly when the user has already turned to another window. While a dictation is under
    // way, not even the window manager gives it the focus.
    void showAtLaunch();
    // The launch's fallback window: as show(), but while a dictation is under way as
    // showAtLaunch() then.
    void showFallback();
    // Shows the window on its settings page.
    void showSettings();
    bool isVisible() const;
    // Whether a window of this controller was closed (by the user or the program).
    bool wasClosed() const { return m_closed; }
    void close();

private:
    enum class Asker { User, LaunchOnItsOwn, FallbackOnItsOwn };
    void present(Asker asker);
    void make();
    // Sizes and places the window before its first map: waits up to 0.2 s for the window manager
    // to say what frame it will draw.
    void place();
    void releaseClosedWindow();

    ShellServices m_services;
    std::unique_ptr<HostAppView> m_host;
    std::unique_ptr<QQuickView> m_view;
    std::optional<QRect> m_geometry;
    bool m_maximized = false;
    bool m_closed = false;
    QTimer m_releasePictures;
    std::function<bool()> m_dictationUnderWay;
};

} // namespace velliper

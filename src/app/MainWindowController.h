#pragma once

#include "ui/shell/ShellServices.h"

#include <QObject>
#include <QRect>
#include <QTimer>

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
// Main thread only; nothing throws (a page that fails to load is logged and the window stays
// empty). The services must outlive the controller. VELLIPER_TEST_SHOW_HOLD_SECONDS in the
// environment makes show() hold the GUI thread that long first (tests: a window that takes
// seconds to come).
class MainWindowController : public QObject
{
    Q_OBJECT
public:
    explicit MainWindowController(ShellServices services, QObject* parent = nullptr);
    ~MainWindowController() override;

    // Shows the window (making it first), raises it and asks for the focus.
    void show();
    // Shows the window (making it first) without asking for the focus: the window manager gives
    // a new window the focus as it maps it, while our request would leave only after the map,
    // possibly when the user has already turned to another window.
    void showAtLaunch();
    // Shows the window on its settings page.
    void showSettings();
    bool isVisible() const;
    // Whether a window of this controller was closed (by the user or the program).
    bool wasClosed() const { return m_closed; }
    void close();

private:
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
};

} // namespace velliper

#pragma once

class QWindow;

namespace velliper {

// What the desktop needs to know about a floating panel window beyond Qt's window flags.
//
// Main thread only (the windows are the GUI thread's). Nothing throws.
class FloatingWindowHints
{
public:
    virtual ~FloatingWindowHints() = default;

    // Once, when the native window has been created: what prepare() needs is asked for here, so
    // that showing the window waits for nothing.
    virtual void windowCreated(QWindow& window) = 0;
    // Before each time the hidden window is shown: it appears on the desktop the user is on, and
    // stays on every desktop where the window manager offers that.
    virtual void prepare(QWindow& window) = 0;
    // Whether a compositor draws transparent pixels as transparent; without one, a non-rectangular
    // window needs a window mask.
    virtual bool drawsTransparency() = 0;
};

// Hints for a desktop that takes none: transparency is assumed.
class NoFloatingWindowHints final : public FloatingWindowHints
{
public:
    void windowCreated(QWindow&) override { }
    void prepare(QWindow&) override { }
    bool drawsTransparency() override { return true; }
};

} // namespace velliper

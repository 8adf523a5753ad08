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

    // Before the window is shown the first time: it appears on every virtual desktop.
    virtual void prepare(QWindow& window) = 0;
    // Whether a compositor draws transparent pixels as transparent; without one, a non-rectangular
    // window needs a window mask.
    virtual bool drawsTransparency() = 0;
};

// Hints for a desktop that takes none: transparency is assumed.
class NoFloatingWindowHints final : public FloatingWindowHints
{
public:
    void prepare(QWindow&) override { }
    bool drawsTransparency() override { return true; }
};

} // namespace velliper

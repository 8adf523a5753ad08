#pragma once

namespace velliper {

// Turns the desktop's active input method off while synthetic keys are typed, so that it does
// not compose them (a pinyin engine would turn typed letters into candidates), and back on
// afterwards.
//
// Threads: any thread; blocking calls of at most a short time-out. Nothing throws.
class InputMethodSwitch
{
public:
    virtual ~InputMethodSwitch() = default;

    // Switches the input method of the focused input context off when it is on; true when it
    // did (and restore() must switch it back on).
    virtual bool suspend() = 0;
    virtual void restore() = 0;
};

} // namespace velliper

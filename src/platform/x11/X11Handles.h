#pragma once

#include <X11/Xlib.h>
#include <memory>

namespace velliper::x11 {

struct XFreeDeleter
{
    void operator()(void* data) const { XFree(data); }
};

struct ModifierMapDeleter
{
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// Memory that Xlib hands out and XFree releases (keysym lists, protocol atoms, window lists).
template<typename T>
using XMemory = std::unique_ptr<T, XFreeDeleter>;
using UniqueModifierMap = std::unique_ptr<XModifierKeymap, ModifierMapDeleter>;

} // namespace velliper::x11

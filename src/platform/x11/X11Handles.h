#pragma once

#include "foundation/UniqueHandle.h"

#include <X11/Xlib.h>

namespace velliper::x11 {

// Memory that Xlib hands out and XFree releases (keysym lists, protocol atoms, window lists).
template<typename T>
using XMemory = UniqueHandle<T, XFree>;
using UniqueModifierMap = UniqueHandle<XModifierKeymap, XFreeModifiermap>;

} // namespace velliper::x11

#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace velliper {

// Which scene graph the program's Qt Quick windows draw with. Qt Quick's default is OpenGL, and
// where the X server offers Mesa no direct rendering Mesa draws that GL with its software
// rasteriser (llvmpipe): there each window's first frame held the GUI thread for seconds on a busy
// machine (LLVM compiling the shaders while the threaded render loop waits for that frame), and
// LLVM with the GL driver stayed in the idle process (about 70 MB). Qt Quick's software scene
// graph draws the same windows in tens of milliseconds with neither. Where GL runs on a GPU it is
// kept.
struct SceneGraphChoice
{
    bool software = false; // false: Qt Quick's own choice
    QString reason; // why, in a few English words, for the log
};

// The choice for an X server that offers `serverExtensions`, reached `overNetwork` or not, with
// `environment`'s variables. A non-empty QT_QUICK_BACKEND or QSG_RHI_BACKEND is the user's choice
// and is left to Qt; so is Mesa told to draw with zink (MESA_LOADER_DRIVER_OVERRIDE), over Vulkan.
// A server reached over the network gets no direct rendering whatever it lists (DRI3 hands over
// file descriptors, which only a local socket carries; DRI2 names a device of the server's
// machine), so GL is drawn in software there. Otherwise, as Mesa 22.3's GLX chooses:
// LIBGL_ALWAYS_SOFTWARE (a true value as Mesa reads it: 1, t, true, y, yes) draws in software;
// otherwise DRI3 (with Present) or DRI2, each unless LIBGL_DRI3_DISABLE/LIBGL_DRI2_DISABLE says
// so, draws on the GPU, and without either it draws in software. NVIDIA's GLX (NV-GLX) on a local
// server reads none of these and is a GPU. A server whose DRI3 is there but whose device Mesa
// cannot open also ends in software; that case is not told apart here (GL is kept).
SceneGraphChoice chooseSceneGraph(const QStringList& serverExtensions, bool overNetwork,
                                  const QProcessEnvironment& environment);

// Decides for the X server `displayName` (empty: $DISPLAY) and this process's environment, tells
// Qt Quick, and logs the choice in one line. Main thread, before the first Qt Quick window is made;
// it loads no GL. Nothing throws.
void chooseSceneGraphForDisplay(const QString& displayName);

} // namespace velliper

/*
 * Checks the choice between Qt Quick's software drawing and GL as a table of plain data. Each row
 * gives the extensions an X server lists, whether it is reached over the network, and a few
 * environment variables. The loop at the end turns a row into one chooseSceneGraph call and
 * compares the answer with the row's.
 */
#include "app/SceneGraphChoice.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

// The X servers as they list their extensions (the part the choice reads, and some it does not).
const QStringList kXvfb {u"GLX"_s, u"MIT-SHM"_s, u"Present"_s, u"RENDER"_s, u"XTEST"_s};
// Lists both DRI versions, so a row can switch off one and still expect GL through the other: DRI3
// off alone gives false, both off gives true.
const QStringList kXorgOnAGpu {u"DRI2"_s, u"DRI3"_s, u"GLX"_s, u"Present"_s, u"XTEST"_s};
const QStringList kXorgWithNvidia {u"DRI2"_s, u"GLX"_s, u"NV-CONTROL"_s, u"NV-GLX"_s, u"Present"_s};

// Reached over TCP (another machine, or ssh's forwarding) rather than a local socket.
constexpr bool kOverNetwork = true;

// Rows are filled by position, and the two bools would swap without a compile error. A new field
// belongs at the end, with a default.
struct ChoiceCase
{
    const char* name;
    QStringList extensions;
    QStringList variables; // "NAME=value"
    bool software;
    bool overNetwork = false;
};

// Starts from an empty environment, not the process's own, so a QT_QUICK_BACKEND set in the
// developer's session does not get into a row.
QProcessEnvironment environmentOf(const QStringList& variables)
{
    QProcessEnvironment environment;
    // Splits at the first '=' only. "QT_QUICK_BACKEND=" is inserted with an empty value, which the
    // row on an empty backend relies on.
    for (const QString& variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    return environment;
}

// The expected precedence: a non-empty backend, graphics API or zink override gives false, even
// over the network; otherwise a network display gives true whatever it lists; only then do the
// extensions and Mesa's variables count.
TEST(SceneGraphChoice, SoftwareWhereMesaWouldDrawGLInSoftwareUnlessTheUserChose)
{
    const ChoiceCase cases[] = {
        {"no direct rendering (Xvfb, VNC, a VM without 3D)", kXvfb, {}, true},
        {"DRI3 and DRI2", kXorgOnAGpu, {}, false},
        {"DRI2 only", {u"DRI2"_s, u"GLX"_s}, {}, false},
        {"DRI3 needs Present", {u"DRI3"_s, u"GLX"_s}, {}, true},
        {"DRI3 with Present", {u"DRI3"_s, u"Present"_s}, {}, false},
        {"NVIDIA", kXorgWithNvidia, {}, false},
        {"NVIDIA's GLX ignores Mesa's variables",
         kXorgWithNvidia,
         {u"LIBGL_ALWAYS_SOFTWARE=1"_s},
         false},
        {"Mesa told to draw in software", kXorgOnAGpu, {u"LIBGL_ALWAYS_SOFTWARE=1"_s}, true},
        {"as Mesa reads a true value", kXorgOnAGpu, {u"LIBGL_ALWAYS_SOFTWARE=Yes"_s}, true},
        {"as Mesa reads a false value", kXorgOnAGpu, {u"LIBGL_ALWAYS_SOFTWARE=0"_s}, false},
        {"a value Mesa does not read as true", kXorgOnAGpu, {u"LIBGL_ALWAYS_SOFTWARE=on"_s}, false},
        {"DRI3 switched off, DRI2 left", kXorgOnAGpu, {u"LIBGL_DRI3_DISABLE=true"_s}, false},
        {"both switched off",
         kXorgOnAGpu,
         {u"LIBGL_DRI3_DISABLE=1"_s, u"LIBGL_DRI2_DISABLE=y"_s},
         true},
        {"zink over Vulkan", kXvfb, {u"MESA_LOADER_DRIVER_OVERRIDE=zink"_s}, false},
        {"the user's Qt Quick backend", kXvfb, {u"QT_QUICK_BACKEND=rhi"_s}, false},
        {"the user's graphics API", kXvfb, {u"QSG_RHI_BACKEND=opengl"_s}, false},
        {"an empty backend is no choice",
         kXvfb,
         {u"QT_QUICK_BACKEND="_s, u"QSG_RHI_BACKEND="_s},
         true},
        // Whatever such a server lists, the client cannot render directly there.
        {"over the network, DRI3 and DRI2 listed", kXorgOnAGpu, {}, true, kOverNetwork},
        {"over the network, DRI2 listed", {u"DRI2"_s, u"GLX"_s}, {}, true, kOverNetwork},
        {"over the network, DRI3 with Present listed",
         {u"DRI3"_s, u"Present"_s},
         {},
         true,
         kOverNetwork},
        {"over the network, NVIDIA's GLX listed", kXorgWithNvidia, {}, true, kOverNetwork},
        {"over the network, no direct rendering listed", kXvfb, {}, true, kOverNetwork},
        {"over the network, the user's Qt Quick backend",
         kXorgOnAGpu,
         {u"QT_QUICK_BACKEND=rhi"_s},
         false,
         kOverNetwork},
        {"over the network, zink over Vulkan",
         kXorgOnAGpu,
         {u"MESA_LOADER_DRIVER_OVERRIDE=zink"_s},
         false,
         kOverNetwork},
    };
    for (const ChoiceCase& c : cases) {
        const SceneGraphChoice choice
            = chooseSceneGraph(c.extensions, c.overNetwork, environmentOf(c.variables));
        // EXPECT lets the remaining rows run after a mismatch, so the message has to name the row.
        EXPECT_EQ(choice.software, c.software) << c.name << ": " << choice.reason.toStdString();
        // A reason is required for both outcomes, not only for software.
        EXPECT_FALSE(choice.reason.isEmpty()) << c.name;
    }
}

} // namespace

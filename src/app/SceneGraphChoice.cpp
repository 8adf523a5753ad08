/*
 * Chooses between Qt Quick's own renderer and its software one from the X server's extension list
 * and the environment, without starting GL. The rules form a chain in which the first match
 * decides, so their order is part of the result. chooseSceneGraph() depends on its arguments
 * alone, while chooseSceneGraphForDisplay() gathers the real inputs and applies the answer.
 */
#include "app/SceneGraphChoice.h"

#include "foundation/Logging.h"
#include "platform/x11/X11Display.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Mesa's reading of a boolean variable (debug_get_bool_option): anything else is its default,
// false for the variables read here.
bool mesaTrue(const QProcessEnvironment& environment, const QString& name)
{
    // An unset variable reads as empty and so as false. "YES" counts as true, "on" does not.
    const QString value = environment.value(name).toLower();
    return value == u"1"_s || value == u"t"_s || value == u"true"_s || value == u"y"_s
        || value == u"yes"_s;
}

} // namespace

SceneGraphChoice chooseSceneGraph(const QStringList& serverExtensions, bool overNetwork,
                                  const QProcessEnvironment& environment)
{
    for (const QString& name : {u"QT_QUICK_BACKEND"_s, u"QSG_RHI_BACKEND"_s}) {
        const QString value = environment.value(name);
        if (!value.isEmpty())
            return {false, u"%1=%2 is set"_s.arg(name, value)};
    }
    if (environment.value(u"MESA_LOADER_DRIVER_OVERRIDE"_s) == u"zink"_s)
        return {false, u"Mesa is told to draw with zink"_s};
    if (overNetwork)
        return {true,
                u"the X server is reached over the network, where it offers no direct rendering: "
                u"GL would be drawn in software"_s};
    // Stands after the network test, so a remote NVIDIA server still gets software, and before
    // LIBGL_ALWAYS_SOFTWARE, which is a Mesa variable.
    if (serverExtensions.contains(u"NV-GLX"_s))
        return {false, u"the X server's GLX is NVIDIA's"_s};
    if (mesaTrue(environment, u"LIBGL_ALWAYS_SOFTWARE"_s))
        return {true, u"LIBGL_ALWAYS_SOFTWARE is set: Mesa would draw GL in software"_s};
    // A failed test falls through to DRI2: with LIBGL_DRI3_DISABLE=1, a server listing DRI3,
    // Present and DRI2 still keeps GL through the next rule.
    if (serverExtensions.contains(u"DRI3"_s) && serverExtensions.contains(u"Present"_s)
        && !mesaTrue(environment, u"LIBGL_DRI3_DISABLE"_s))
        return {false, u"the X server offers DRI3"_s};
    if (serverExtensions.contains(u"DRI2"_s) && !mesaTrue(environment, u"LIBGL_DRI2_DISABLE"_s))
        return {false, u"the X server offers DRI2"_s};
    return {true, u"the X server offers neither DRI3 nor DRI2: Mesa would draw GL in software"_s};
}

void chooseSceneGraphForDisplay(const QString& displayName)
{
    const std::optional<x11::ServerView> server = x11::viewServer(displayName);
    const SceneGraphChoice choice = server
        ? chooseSceneGraph(server->extensions, server->overNetwork,
                           QProcessEnvironment::systemEnvironment())
        : SceneGraphChoice {false, u"the X server's extensions could not be read"_s};
    // Qt is told something just for software; otherwise its setting stays untouched, also when the
    // server could not be read. Qt Quick needs this call before its first window exists.
    if (choice.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcApp()).noquote() << u"renderer: %1 (%2)"_s.arg(
        choice.software ? u"software scene graph"_s : u"as Qt Quick chooses"_s, choice.reason);
}

} // namespace velliper

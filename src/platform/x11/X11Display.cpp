#include "platform/x11/X11Display.h"

#include <QFile>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {

void closeDisplay(_XDisplay* display)
{
    XCloseDisplay(display);
}

UniqueDisplay openSessionDisplay(QString* error, int* xinputOpcode)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return UniqueDisplay();
    };
    UniqueDisplay display(XOpenDisplay(nullptr));
    if (!display)
        return fail(u"no X11 session"_s);
    int opcode = 0, event = 0, errorBase = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &errorBase))
        return fail(u"the X server has no XInput extension"_s);
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success || major < 2
        || (major == 2 && minor < 2)) {
        return fail(u"the X server has no XInput 2.2"_s);
    }
    int testMajor = 0, testMinor = 0;
    if (!XTestQueryExtension(display.get(), &event, &errorBase, &testMajor, &testMinor))
        return fail(u"the X server has no XTest extension"_s);
    if (xinputOpcode)
        *xinputOpcode = opcode;
    return display;
}

bool canOpenDisplay(const QString& name)
{
    const QByteArray native = QFile::encodeName(name);
    return bool(UniqueDisplay(XOpenDisplay(name.isEmpty() ? nullptr : native.constData())));
}

} // namespace velliper::x11

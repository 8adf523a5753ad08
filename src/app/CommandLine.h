#pragma once

#include <QString>
#include <QStringList>

namespace velliper {

// What the program's arguments ask for. --help (-h) and --version print and end the program
// before anything of the desktop is touched; --verbose shows the whole diagnostic log on the
// terminal; "--enable-input-method" is the program's own. Qt's own options (-platform, -display,
// -style and the others its application objects take, with one dash or two) are left to Qt, and
// the platform and display they name are kept for the check of the X11 session. Any other
// argument is an error of usage.
struct CommandLine
{
    enum class Action { Run, Help, Version, UsageError };

    Action action = Action::Run;
    bool verbose = false;
    QString unknownArgument {}; // UsageError: the first argument nobody takes
    QString platform {}; // the value of -platform, when given
    QString display {}; // the value of -display, when given

    bool operator==(const CommandLine&) const = default;
};

// `arguments` as main() got them, the program's name first. The first of --help, --version and
// an unknown argument decides the action.
CommandLine parseCommandLine(const QStringList& arguments);

// Whether Qt will use its X11 (xcb) platform: `platform` is the -platform value, else
// $QT_QPA_PLATFORM (a ";"-list, each with optional ":"-options); empty is the default, xcb.
bool usesX11Platform(const QString& platform);

// The text --help prints: usage, the options, and where the log file is.
QString commandLineHelp(const QString& logFilePath);
// The text --version prints, from the program's information dictionary ("0.1.0 (1)").
QString commandLineVersion();
// The line printed before the usage for an unknown argument.
QString unknownArgumentLine(const QString& argument);
// The one line printed when no X11 display can be opened; `display` is the display asked for
// (-display, else $DISPLAY), empty when none is set.
QString noX11SessionLine(const QString& display);

} // namespace velliper

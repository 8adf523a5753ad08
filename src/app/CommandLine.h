#pragma once

#include <QString>
#include <QStringList>

namespace velliper {

// What the program's arguments ask for. --help (-h) and --version print and end the program
// before anything of the desktop is touched; --verbose shows the whole diagnostic log on the
// terminal. Other arguments are left to the program ("--enable-input-method") and to Qt.
struct CommandLine
{
    enum class Action { Run, Help, Version };

    Action action = Action::Run;
    bool verbose = false;

    bool operator==(const CommandLine&) const = default;
};

// `arguments` as main() got them, the program's name first. The first of --help and --version
// wins.
CommandLine parseCommandLine(const QStringList& arguments);

// The text --help prints: usage, the options, and where the log file is.
QString commandLineHelp(const QString& logFilePath);
// The text --version prints, from the program's information dictionary ("0.1.0 (1)").
QString commandLineVersion();

} // namespace velliper

#pragma once

class QQmlEngine;

namespace velliper {

// Makes the application's QML modules ("Tavro" and the modules built on it) importable by
// `engine`: they are compiled into the program's resources under qrc:/qt/qml, and their qmldir
// files are also written to bin/qml for tools. Every engine the program or a test creates calls
// this once before loading anything.
void addQmlImportPaths(QQmlEngine& engine);

} // namespace velliper

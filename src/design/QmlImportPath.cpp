#include "design/QmlImportPath.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace velliper {

void addQmlImportPaths(QQmlEngine& engine)
{
    // Added last wins: the compiled-in copy comes before the one beside the executable.
    engine.addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace velliper

#include "design/QmlImportPath.h"

#include <QCoreApplication>
#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace velliper {

void addQmlImportPaths(QQmlEngine& engine)
{
    // Added last wins: the compiled-in copy comes before the one beside the executable.
    engine.addImportPath(QCoreApplication::applicationDirPath() + u"/qml"_s);
    engine.addImportPath(u"qrc:/qt/qml"_s);
}

} // namespace velliper

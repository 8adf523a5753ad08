#pragma once

#include "design/TavroTheme.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// `TavroControlRole.Primary` and its siblings in QML.
namespace TavroControlRoleForeign {
Q_NAMESPACE
QML_NAMED_ELEMENT(TavroControlRole)
QML_FOREIGN_NAMESPACE(velliper::TavroControlRoleNamespace)
} // namespace TavroControlRoleForeign

} // namespace velliper

#pragma once

#include <QByteArray>
#include <QString>

namespace velliper::x11 {

// The accessibility bus's address as the desktop's bus launcher put it on the root window of the
// X server `displayName` (empty: $DISPLAY): the AT_SPI_BUS property, which Qt's accessibility
// bridge and libatspi read when AT_SPI_BUS_ADDRESS is not set. Empty without one. Any thread.
QByteArray accessibilityBusAddress(const QString& displayName);

} // namespace velliper::x11

#pragma once

#include "support/NamedCases.h"

#include <QByteArray>
#include <QString>

namespace velliper::test {

// Where a modal and what it covers lie in the item tree: a modal covers everything of its window
// painted beneath it, whichever branch holds it.
struct ModalPlacement : NamedCase
{
    // What lies beneath and the modal are each in an item of their own (the main window's: the
    // sidebar in its row, a page's sheet in the window's layer for sheets), not side by side.
    bool apart;
};

inline const ModalPlacement kModalPlacements[]
    = {{{"BesideIt"}, false}, {{"InAnotherBranch"}, true}};

// `qml` with each %1 ... %2 made an item of its own where the placement keeps them apart.
inline QByteArray placed(const QString& qml, const ModalPlacement& placement)
{
    return qml
        .arg(placement.apart ? QStringLiteral("Item { anchors.fill: parent") : QString(),
             placement.apart ? QStringLiteral("}") : QString())
        .toUtf8();
}

} // namespace velliper::test

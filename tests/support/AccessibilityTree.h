#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace velliper::test {

// One object of another program's accessibility tree as a screen reader meets it: its role
// name as AT-SPI gives it ("push button", "list item", "label"), its name and description, its
// text (for objects with the Text interface), whether it is editable, whether it has the
// keyboard focus (the focused control and the scopes around it), whether it can be used (enabled
// and sensitive) and can take the focus, whether it shows, where, and its children.
struct AccessibleNode
{
    QString role;
    QString name;
    QString description;
    std::optional<QString> text;
    bool editable = false;
    bool focused = false;
    bool enabled = false;
    bool focusable = false;
    bool showing = false;
    std::optional<QRect> extents; // on the screen, while it shows
    QList<AccessibleNode> children;

    // This node and its descendants, depth first, that `match` holds for.
    QList<const AccessibleNode*>
    findAll(const std::function<bool(const AccessibleNode&)>& match) const;
    const AccessibleNode* find(const std::function<bool(const AccessibleNode&)>& match) const;
};

// The tree of the showing top-level window titled `window` of process `pid`, read afresh from the
// test session's accessibility bus (at most `maxNodes` objects); none while there is no such
// window. Windows lower than `minimumHeight` are passed over (a program's panels share its
// title). The test's own thread only.
std::optional<AccessibleNode> accessibleWindow(qint64 pid, const QString& window,
                                               int minimumHeight = 300, int maxNodes = 5000);

// The tree of the first showing top-level object of process `pid` in the role `role` ("popup
// menu"); none while there is none.
std::optional<AccessibleNode> accessibleTopLevel(qint64 pid, const QString& role,
                                                 int maxNodes = 500);

// The tree of the first showing top-level window of process `pid` lower than `maximumHeight` (a
// floating panel of the program); none while there is none.
std::optional<AccessibleNode> accessiblePanel(qint64 pid, int maximumHeight = 200,
                                              int maxNodes = 500);

// Where the showing control named `control` in that window is on the screen; none while it is
// not there.
std::optional<QRect> controlOnScreen(qint64 pid, const QString& window, const QString& control);

} // namespace velliper::test

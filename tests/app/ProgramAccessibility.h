#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace velliper::test {

// The controls of a running program as the accessibility bus shows them to assistive technology:
// where a control labelled so-and-so is on the screen (for a test to click it as a user would,
// the bus's own press action does not reach Qt Quick buttons) and which labelled texts are shown.
// The program must have started with accessibility on (the test session turns it on).
//
// Test thread only: libatspi is used from that one thread. Each call walks the program's tree
// afresh; nothing throws.
class ProgramAccessibility
{
public:
    explicit ProgramAccessibility(qint64 pid);

    // The screen rectangle of the first visible element labelled `name` (possibly scrolled out
    // of its window); none while there is none.
    std::optional<QRect> extents(const QString& name);
    // The screen rectangle of the program's first window.
    std::optional<QRect> windowExtents();
    // Whether an element labelled `name` is shown (visible and showing).
    bool shows(const QString& name);
    // The labels of the shown elements, for failure messages.
    QStringList shownLabels();

private:
    qint64 m_pid;
};

} // namespace velliper::test

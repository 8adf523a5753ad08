#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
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

    // The screen rectangle of the first visible element labelled `name` in the program's main
    // window (possibly scrolled out of it); none while there is none.
    std::optional<QRect> extents(const QString& name);
    // The same for an element that shows on the screen.
    std::optional<QRect> showingExtents(const QString& name);
    // The screen rectangle of the program's main window.
    std::optional<QRect> windowExtents();
    // Whether an element labelled `name` shows in the main window.
    bool shows(const QString& name);
    // Whether the first visible element labelled `name` (a chip, a switch) is checked; none
    // while there is no such element.
    std::optional<bool> checked(const QString& name);
    // The labels of what shows in the main window, for failure messages.
    QStringList shownLabels();

private:
    qint64 m_pid;
};

// What a screen reader is told of objects that come to show while it listens: the role and name
// of each object the bus announces as newly showing, the way a reader learns of a notification
// that appears where the focus is not. Listens from construction to destruction: made before the
// program starts, the program sends these events (it asks the bus at its start which events are
// listened for). The events arrive while the test's event loop runs.
//
// Test thread only. Nothing throws.
class ShowingAnnouncements
{
public:
    struct Announcement
    {
        QString role;
        QString name;
    };

    ShowingAnnouncements();
    ~ShowingAnnouncements();
    ShowingAnnouncements(const ShowingAnnouncements&) = delete;
    ShowingAnnouncements& operator=(const ShowingAnnouncements&) = delete;

    // Whether the bus takes the listener (false when the accessibility bus is missing).
    bool isListening() const { return bool(m_listener); }
    // What process `pid` announced so far, oldest first.
    QList<Announcement> of(qint64 pid) const;

private:
    struct Listener;
    struct Heard
    {
        qint64 pid = 0;
        Announcement announcement;
    };

    QList<Heard> m_heard;
    std::unique_ptr<Listener> m_listener;
};

class X11TestInput;

// Clicks the control labelled `name` as a user would, once it is there: on its part inside the
// window, first turning the wheel over the window while too little of it is. False when it did
// not show within 20 s.
bool clickLabelled(ProgramAccessibility& controls, X11TestInput& x11, const QString& name);

} // namespace velliper::test

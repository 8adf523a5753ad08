#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QQuickItem;
class QQuickWindow;

namespace velliper {

class TavroModalScope;

// The modals of one window (see TavroModalScope): which are open, which is on top, what they
// cover (everything of the window painted beneath them), and the window's key filter that gives the
// top one Tab, Shift+Tab and Escape. Made for a window's first modal, a child of the window. What a
// modal covers stays drawn as it is; it takes no pointer input (the modal takes it), the focus is
// taken back into the top modal when it lands there, and assistive technology reads it as not
// showing (told so as the cover comes and goes). Keys go to the modal on top at the moment they
// come.
//
// GUI thread only; lives as long as its window.
class TavroModalStack : public QObject
{
    Q_OBJECT
public:
    // The window's stack, made on first use.
    static TavroModalStack* of(QQuickWindow* window);
    // Whether an open modal of the item's window covers `item`; false while the window has none.
    static bool covers(const QQuickItem* item);

    // A modal joins once it is complete, and counts on the next turn of the event loop (once its
    // creation is over); one that leaves, closes or opens is reckoned with at once.
    void add(TavroModalScope* modal);
    void remove(TavroModalScope* modal);
    void scheduleUpdate();
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TavroModalStack(QQuickWindow* window);

    QList<TavroModalScope*> openModals() const;
    TavroModalScope* top() const;
    bool isCovered(const QQuickItem* item) const;

    void focusFirstField(TavroModalScope* modal);
    void moveFocus(TavroModalScope* modal, bool forward);
    bool topHoldsFocusItself() const;
    void activeFocusChanged();
    void frameComing();

    QQuickWindow* m_window;
    QList<QPointer<TavroModalScope>> m_modals;
    // What the open modals covered at the last update, as announced.
    QList<QPointer<QQuickItem>> m_covered;
    QPointer<TavroModalScope> m_top;
    // The modals open at the last update, to tell one opened again from one uncovered.
    QList<QPointer<TavroModalScope>> m_open;
    bool m_updateScheduled = false;
};

} // namespace velliper

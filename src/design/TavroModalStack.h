#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace velliper {

class TavroModalScope;

// The modals of one window (see TavroModalScope): which are open, which is on top, what they
// cover, and the window's key filter that gives the top one Tab, Shift+Tab and Escape. Made for a
// window's first modal, a child of the window. A covered item is hidden through a Binding on its
// `visible` (its own binding comes back when it is uncovered) and drawn by a live
// ShaderEffectSource stacked right over it; inner items are covered first, each while it shows, so
// that what comes back is its own visibility. A modal that a cover hides stays as open or closed
// as it was when the cover came. Keys go to the modal on top at the moment they come.
//
// GUI thread only; lives as long as its window.
class TavroModalStack : public QObject
{
    Q_OBJECT
public:
    // The window's stack, made on first use.
    static TavroModalStack* of(QQuickWindow* window);

    // A modal joins once it is complete, and counts on the next turn of the event loop (once its
    // creation is over); one that leaves, closes or opens is reckoned with at once, so that what it
    // covered is back (or what it covers hidden) before anything else runs.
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
    QList<QQuickItem*> beneath(TavroModalScope* modal) const;

    void cover(QQuickItem* item, QQmlEngine* engine);
    void uncover(QQuickItem* item);
    void focusFirstField(TavroModalScope* modal);
    void moveFocus(TavroModalScope* modal, bool forward);
    bool topHoldsFocusItself() const;
    void activeFocusChanged();
    void frameComing();

    QQuickWindow* m_window;
    QList<QPointer<TavroModalScope>> m_modals;
    // Each covered item and what draws it meanwhile.
    QHash<QQuickItem*, QPointer<QQuickItem>> m_covered;
    // Whether each modal that a cover hides was open when it came.
    QHash<TavroModalScope*, bool> m_openWhenCovered;
    QPointer<TavroModalScope> m_top;
    // The modals open at the last update, to tell one opened again from one uncovered.
    QList<QPointer<TavroModalScope>> m_open;
    bool m_updateScheduled = false;
    bool m_updating = false;
    bool m_updateAgain = false;
};

} // namespace velliper

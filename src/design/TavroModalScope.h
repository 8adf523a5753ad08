#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velliper {

class TavroModalStack;

// The behaviour of a sheet or an overlay (TavroModal is this, read as a dialog): while it shows it
// holds its window's keyboard and makes what lies beneath it inert. It counts as open while it is
// visible. Of the open modals of a window, the one painted on top takes the keys: when it opens
// (or the one over it goes) the focus starts in its first editable field, or on the modal itself
// when it has none (opened again, it starts there again, not on the control it last left
// focused); while it holds the focus itself, the first field that shows takes it (a form's next
// step), and a focused control of it that goes out of sight or is disabled gives the focus back
// the same way; Tab and Shift+Tab go round the controls inside it (the ones a Tab reaches, in the
// order Qt Quick gives them), whatever holds the focus; Escape emits dismissed() and nothing else
// sees that Escape. It is modal over its whole window: what it covers, everything of the window
// painted beneath it (whatever branch holds it), stays drawn as it is but is inert while it is
// open: the modal takes every pointer event over its area, the focus cannot stay there, and
// assistive technology reads it as not showing (with installQuickItemAccessibility()). Declare
// it over the whole window (over a part, the rest would read as covered while a click there still
// lands), last in its parent, and not inside a layout (its siblings must keep their places).
//
// GUI thread only; lives as its QML owner decides.
class TavroModalScope : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TavroModalScope(QQuickItem* parent = nullptr);
    ~TavroModalScope() override;

Q_SIGNALS:
    // Escape was pressed while this was the modal on top.
    void dismissed();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    // Nothing beneath it is pressed, scrolled or hovered.
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void touchEvent(QTouchEvent* event) override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;

private:
    void joinWindow(QQuickWindow* window);

    QPointer<TavroModalStack> m_stack;
};

} // namespace velliper

#pragma once

#include <QObject>

#include <memory>

class QQuickView;

namespace velliper {

// The main window: made on first show, 1180 x 792, centred; closing it only hides it (the
// application stays in the tray). Main thread only; nothing throws (a page that fails to load
// is logged and the window stays empty).
class MainWindowController : public QObject
{
    Q_OBJECT
public:
    explicit MainWindowController(QObject* parent = nullptr);
    ~MainWindowController() override;

    // Shows the window (making it first), raises it and asks for the focus.
    void show();
    bool isVisible() const;
    void close();

private:
    void make();

    std::unique_ptr<QQuickView> m_view;
};

} // namespace velliper

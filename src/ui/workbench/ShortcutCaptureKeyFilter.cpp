#include "ui/workbench/ShortcutCaptureKeyFilter.h"

#include "ui/workbench/ShortcutCapture.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace velliper {

ShortcutCaptureKeyFilter::ShortcutCaptureKeyFilter(
    ShortcutCapture& capture, qint64 dictationKeyCode,
    const std::optional<std::array<qint64, 256>>& keymap)
    : m_capture(capture)
{
    m_keys.setDictationKeyCode(dictationKeyCode);
    if (keymap) {
        for (int code = 0; code < x11::X11KeyState::keycodeCount; ++code)
            m_keys.setOriginalCode(code, (*keymap)[code]);
    }
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

ShortcutCaptureKeyFilter::~ShortcutCaptureKeyFilter()
{
    if (auto* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool ShortcutCaptureKeyFilter::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, so that no shortcut fires; the key press that follows is swallowed below.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    default:
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const int keycode = int(key->nativeScanCode());
    std::optional<GlobalKeyEvent> translated;
    if (event->type() == QEvent::KeyPress) {
        translated = key->isAutoRepeat() && m_keys.isDown(keycode) ? m_keys.repeat(keycode)
                                                                   : m_keys.press(keycode);
    } else if (!key->isAutoRepeat()) {
        translated = m_keys.release(keycode);
    }
    // Delivery may run a nested event loop or close the popup, which destroys this filter: the
    // event is swallowed either way and nothing here is touched afterwards.
    if (translated)
        m_capture.handle(*translated);
    return true;
}

} // namespace velliper

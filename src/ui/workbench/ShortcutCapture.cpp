/*
 * Records one key combination while a popup is open. open() clears the previous result, announces
 * the capture and installs the key filter, which feeds handle(). handle() turns each event into
 * the four pieces of state the popup shows: the captured shortcut, the waiting flag, the preview
 * and the error text. save() checks the capture, passes it on and ends in close(), which withdraws
 * the announcement and removes the filter.
 */
#include "ui/workbench/ShortcutCapture.h"

#include "dictation/ShortcutNotifications.h"
#include "foundation/NotificationCenter.h"
#include "platform/KeyCodes.h"
#include "platform/x11/X11Keymap.h"
#include "ui/workbench/ShortcutCaptureKeyFilter.h"

#include <QCoreApplication>

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

const QString kPressCombination = u"请按组合键"_s;
constexpr qint64 kKeyK = 40; // in the original numbering

void postCaptureState(bool active)
{
    NotificationCenter::shared().post(ShortcutNotifications::captureStateChanged.toString(),
                                      {{ShortcutNotifications::isActiveKey.toString(), active}});
}

} // namespace

ShortcutCapture::ShortcutCapture(QObject* parent)
    : ShortcutCapture(Configuration {}, parent)
{ }

ShortcutCapture::ShortcutCapture(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_previewText(kPressCombination)
{
    // An empty reader is replaced here, so open() can call m_configuration.keymap without testing
    // it.
    if (!m_configuration.keymap)
        m_configuration.keymap = [] { return x11::sessionKeymapOriginalCodes(); };
    // A popup left open at exit would leave the hotkey monitor standing aside.
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ShortcutCapture::close);
}

ShortcutCapture::~ShortcutCapture()
{
    close();
}

QString ShortcutCapture::previewText(quint64 flags) const
{
    const QStringList names = keyNames().modifiers(flags);
    return names.isEmpty() ? kPressCombination : ShortcutKeyNames::join(names);
}

QString ShortcutCapture::hintText() const
{
    const ShortcutKeyNames names = keyNames();
    const auto example = [&names](quint64 modifier, qint64 key) {
        return ShortcutKeyNames::join(names.modifiers(modifier) << ShortcutKeyNames::keyName(key));
    };
    return u"默认是 %1。示例：%2、%3。"_s.arg(
        names.displayText(SecondaryRecordingShortcut::defaultShortcut()),
        example(KeyFlag::shift, KeyCode::space), example(KeyFlag::command, kKeyK));
}

QString ShortcutCapture::displayText() const
{
    // A capture and m_waiting are never set together: every path that fills m_captured also clears
    // the flag.
    if (!m_captured && m_waiting)
        return kPressCombination;
    return m_previewText;
}

void ShortcutCapture::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
}

void ShortcutCapture::open()
{
    // All state is reset before the first signal, so slots never see remains of an earlier
    // capture. The capture turns active before the filter exists because handle() drops events
    // while inactive.
    m_captured.reset();
    m_waiting = true;
    m_modifierFlags = 0;
    m_previewText = kPressCombination;
    m_error.clear();
    Q_EMIT stateChanged();
    setActive(true);
    postCaptureState(true);
    // The old filter goes first; assigning the new one directly would construct it while the old
    // one was still installed.
    m_filter.reset();
    m_filter = std::make_unique<ShortcutCaptureKeyFilter>(*this, m_configuration.dictationKeyCode,
                                                          m_configuration.keymap());
}

void ShortcutCapture::close()
{
    // A filter can remain although the capture is inactive, for example when a slot calls close()
    // during open(). It is then removed without posting a second end of capture.
    if (!m_active && !m_filter)
        return;
    const bool wasActive = m_active;
    setActive(false);
    if (wasActive)
        postCaptureState(false);
    m_filter.reset();
}

void ShortcutCapture::reEnter()
{
    const auto shortcut = SecondaryRecordingShortcut::defaultShortcut();
    m_captured = shortcut;
    m_waiting = false;
    m_modifierFlags = 0;
    m_previewText = keyNames().displayText(shortcut);
    m_error.clear();
    Q_EMIT stateChanged();
}

void ShortcutCapture::save()
{
    if (!m_captured) {
        m_error = u"请先按下一个组合键。"_s;
        Q_EMIT stateChanged();
        return;
    }
    // handle() has no test for Esc, so a captured Esc combination is turned down only here, with
    // the popup left open.
    if (m_captured->keyCode == KeyCode::escape) {
        m_error = u"不建议使用 Esc（会和取消录音冲突）。"_s;
        Q_EMIT stateChanged();
        return;
    }
    // A copy, because onSave may run code that changes m_captured. onSave comes before the
    // notification so that listeners reading the setting find the new value.
    const SecondaryRecordingShortcut shortcut = *m_captured;
    if (onSave)
        onSave(shortcut);
    NotificationCenter::shared().post(
        ShortcutNotifications::secondaryShortcutDidChange.toString(),
        {{ShortcutNotifications::shortcutRawKey.toString(), shortcut.storedValue()}});
    close();
}

void ShortcutCapture::handle(const GlobalKeyEvent& event)
{
    if (!m_active)
        return;
    switch (event.type) {
    case GlobalKeyEvent::Type::FlagsChanged: {
        // Bits outside the mask are dropped; an event carrying only such bits counts as all
        // modifiers released.
        const quint64 flags = event.flags & watchedModifiers;
        m_modifierFlags = flags;
        if (flags != 0) {
            m_waiting = false;
            m_previewText = previewText(flags);
            if (!m_captured)
                m_error = u"请继续按一个主键（如 Space / K）。"_s;
        } else if (!m_captured) {
            m_waiting = true;
            m_previewText = kPressCombination;
        }
        break;
    }
    case GlobalKeyEvent::Type::KeyDown: {
        // The result overwrites any earlier capture, so a rejected press also makes canSave()
        // false.
        m_captured = SecondaryRecordingShortcut::from(event.flags, event.keyCode);
        m_waiting = false;
        if (m_captured) {
            m_previewText = keyNames().displayText(*m_captured);
            m_error.clear();
        } else {
            // With no watched modifier held this is previewText(0), which is the prompt again.
            m_previewText = previewText(event.flags & watchedModifiers);
            m_error = u"该组合不可用：必须包含修饰键 + 主键。"_s;
        }
        break;
    }
    case GlobalKeyEvent::Type::KeyUp:
    case GlobalKeyEvent::Type::ButtonDown:
        return;
    }
    Q_EMIT stateChanged();
}

} // namespace velliper

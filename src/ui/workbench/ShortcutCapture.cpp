#include "ui/workbench/ShortcutCapture.h"

#include "dictation/ShortcutNotifications.h"
#include "foundation/NotificationCenter.h"
#include "platform/KeyCodes.h"
#include "platform/x11/X11Keymap.h"
#include "ui/workbench/ShortcutCaptureKeyFilter.h"

#include <QCoreApplication>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

const QString kPressCombination = u"请按组合键"_s;

struct ModifierWord
{
    quint64 flag;
    const char16_t* word;
};

constexpr std::array kModifierWords {
    ModifierWord {KeyFlag::function, u"fn"},     ModifierWord {KeyFlag::control, u"control"},
    ModifierWord {KeyFlag::option, u"option"},   ModifierWord {KeyFlag::shift, u"shift"},
    ModifierWord {KeyFlag::command, u"command"},
};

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

QString ShortcutCapture::previewText(quint64 flags)
{
    QStringList words;
    for (const ModifierWord& modifier : kModifierWords) {
        if (flags & modifier.flag)
            words.append(QString::fromUtf16(modifier.word));
    }
    return words.isEmpty() ? kPressCombination : words.join(u'+');
}

QString ShortcutCapture::displayText() const
{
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
    m_captured.reset();
    m_waiting = true;
    m_modifierFlags = 0;
    m_previewText = kPressCombination;
    m_error.clear();
    Q_EMIT stateChanged();
    setActive(true);
    postCaptureState(true);
    m_filter.reset();
    m_filter = std::make_unique<ShortcutCaptureKeyFilter>(*this, m_configuration.dictationKeyCode,
                                                          m_configuration.keymap());
}

void ShortcutCapture::close()
{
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
    m_previewText = shortcut.displayText();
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
    if (m_captured->keyCode == KeyCode::escape) {
        m_error = u"不建议使用 esc（会和取消录音冲突）。"_s;
        Q_EMIT stateChanged();
        return;
    }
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
        const quint64 flags = event.flags & watchedModifiers;
        m_modifierFlags = flags;
        if (flags != 0) {
            m_waiting = false;
            m_previewText = previewText(flags);
            if (!m_captured)
                m_error = u"请继续按一个主键（如 space / k）。"_s;
        } else if (!m_captured) {
            m_waiting = true;
            m_previewText = kPressCombination;
        }
        break;
    }
    case GlobalKeyEvent::Type::KeyDown: {
        m_captured = SecondaryRecordingShortcut::from(event.flags, event.keyCode);
        m_waiting = false;
        if (m_captured) {
            m_previewText = m_captured->displayText();
            m_error.clear();
        } else {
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

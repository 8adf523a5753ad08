#pragma once

#include "core/SecondaryRecordingShortcut.h"
#include "platform/KeyboardHook.h"
#include "ui/workbench/ShortcutKeyNames.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class ShortcutCaptureKeyFilter;

// The capture of the second recording shortcut behind the popup "设置第二快捷键": while open it
// takes every key press and modifier change of the application (an application-wide event filter
// that swallows them), shows what is held, checks it, and keeps the last valid combination.
// Opening and closing post "mac.shortcut.capture.state.changed" so that the global hotkey monitor
// stands aside meanwhile; saving hands the shortcut to `onSave` and posts
// "mac.shortcut.secondary.did.change".
//
// Neither the filter nor the announced capture may outlive the popup: destroying the capture,
// and the application's aboutToQuit, close an open popup first.
//
// Main thread only. Nothing throws.
class ShortcutCapture : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the workbench page")
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(QString displayText READ displayText NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
    Q_PROPERTY(QString hintText READ hintText CONSTANT)
public:
    // The Fn role's key (original numbering) and the keymap reader, for the event filter.
    struct Configuration
    {
        qint64 dictationKeyCode = 62; // Right Control
        // The original code of every X keycode; nothing when there is no keymap to read (the
        // events then carry unknown key codes). Default: the session's X keymap.
        std::function<std::optional<std::array<qint64, 256>>()> keymap;
    };

    explicit ShortcutCapture(QObject* parent = nullptr);
    ShortcutCapture(Configuration configuration, QObject* parent);
    ~ShortcutCapture() override;

    static constexpr quint64 watchedModifiers = 0x9E0000;

    bool isActive() const { return m_active; }
    QString displayText() const;
    QString errorText() const { return m_error; }
    bool canSave() const { return m_captured.has_value(); }
    std::optional<SecondaryRecordingShortcut> captured() const { return m_captured; }
    bool isWaiting() const { return m_waiting; }
    quint64 modifierFlags() const { return m_modifierFlags; }
    bool isFilterInstalled() const { return m_filter != nullptr; }
    // The names of the keys on this keyboard, the dictation key's among them.
    ShortcutKeyNames keyNames() const { return {m_configuration.dictationKeyCode}; }
    // The popup's line under its title: the default shortcut and two examples.
    QString hintText() const;

    // Receives the shortcut that "保存" accepted, before the change is announced.
    std::function<void(const SecondaryRecordingShortcut&)> onSave;

    Q_INVOKABLE void open();
    // Also "取消" and a tap on the scrim; harmless when closed.
    Q_INVOKABLE void close();
    // "重新录入": the default shortcut (dictation key + left Shift) becomes the capture.
    Q_INVOKABLE void reEnter();
    // "保存"
    Q_INVOKABLE void save();

    // One key down or modifier change in the original numbering (key ups are ignored); the filter
    // calls it, tests too. Nothing happens while closed.
    void handle(const GlobalKeyEvent& event);

    // The names of the watched modifiers in `flags` (ShortcutKeyNames::modifiers), joined with
    // " + "; "请按组合键" when none is held.
    QString previewText(quint64 flags) const;

Q_SIGNALS:
    void activeChanged();
    void stateChanged();

private:
    void setActive(bool active);

    Configuration m_configuration;
    bool m_active = false;
    std::optional<SecondaryRecordingShortcut> m_captured;
    bool m_waiting = true;
    QString m_previewText;
    quint64 m_modifierFlags = 0;
    QString m_error;
    std::unique_ptr<ShortcutCaptureKeyFilter> m_filter;
};

} // namespace velliper

#pragma once

#include "ui/settings/LoginItemService.h"

#include <QString>

namespace velliper {

// The login item as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/<name>.desktop" starting
// the given executable. The entry is enabled unless the desktop hid it ("Hidden=true" or
// "X-GNOME-Autostart-enabled=false", the switch of the desktops' own start-up settings), which
// reads as not registered; registering writes it afresh. Unregistering removes it and, when a
// system-wide entry of the same name would start the application anyway, writes a hidden entry
// over it. Without an executable the status is "not found". Nothing needs approval here.
class XdgAutostartLoginItem : public LoginItemService
{
public:
    struct Configuration
    {
        QString entryName; // file name without ".desktop"; must be a safe path component
        QString displayName;
        QString executablePath; // absolute; empty: not found
    };

    explicit XdgAutostartLoginItem(Configuration configuration);
    // The running application: its bundle identifier and executable.
    static std::unique_ptr<XdgAutostartLoginItem> forCurrentApplication();

    LoginItemStatus status() const override;
    void registerItem() override;
    void unregisterItem() override;
    bool openSystemSettings() override { return false; }

    // "$XDG_CONFIG_HOME/autostart/<name>.desktop", read afresh on every call.
    QString entryPath() const;
    // The Exec value that starts `program` with no arguments, quoted and escaped as the
    // desktop-entry format asks (so a path with spaces, quotes, "$" or "%" starts that program).
    static QString execValue(const QString& program);

private:
    QString systemEntryPath() const;
    Configuration m_configuration;
};

} // namespace velliper

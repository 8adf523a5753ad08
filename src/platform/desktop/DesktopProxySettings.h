#pragma once

#include "platform/desktop/SystemProxySettings.h"

#include <QProcessEnvironment>
#include <QString>

namespace velliper {

// The proxy settings of a Linux session, merged from the environment ("http_proxy",
// "https_proxy", "all_proxy", "no_proxy" and their upper-case forms), GNOME's GSettings schema
// "org.gnome.system.proxy" (when installed) and KDE's "kioslaverc" (when present). A kind of
// proxy counts as enabled when any source enables it; exceptions are counted from the sources
// that use a proxy. Always gives a dictionary.
class DesktopProxySettings final : public SystemProxySettings
{
public:
    struct Configuration
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // KDE's file; empty: "$XDG_CONFIG_HOME/kioslaverc".
        QString kdeConfigPath;
        bool readGSettings = true;
    };

    DesktopProxySettings();
    explicit DesktopProxySettings(Configuration configuration);

    std::optional<QVariantMap> currentSettings() override;

private:
    Configuration m_configuration;
};

} // namespace velliper

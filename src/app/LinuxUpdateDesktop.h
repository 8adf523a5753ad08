#pragma once

#include "app/PermissionProbes.h"
#include "app/UpdateFlow.h"

namespace velliper {

// The update flow's desktop: a modal message box for the prompt, the desktop's package installer
// for the package (the first of packageInstallerCandidates() found on PATH, with the package's
// path as last argument), the default browser for the page, and QCoreApplication::quit().
// Main thread; needs a QApplication.
class LinuxUpdateDesktop final : public UpdateDesktop
{
public:
    bool confirmUpdate(const QString& version, bool installs) override;
    bool openPackage(const QString& packagePath) override;
    bool openUrl(const QUrl& url) override;
    void terminate() override;

    // Graphical installers of .deb packages that let the user confirm, most specific first.
    static const QList<SettingsCandidate>& packageInstallerCandidates();
};

} // namespace velliper

/*
 * Carries out the steps of an update that reach the user's desktop: the question, the package or
 * page to open, and the end of the program. Apart from terminate(), the steps report success or
 * consent as a bool, and only the fixed list of installers outlives a call.
 */
#include "app/LinuxUpdateDesktop.h"

#include "foundation/Logging.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velliper {

const QList<SettingsCandidate>& LinuxUpdateDesktop::packageInstallerCandidates()
{
    // Built once on the first call, so the returned reference stays valid. The arguments come
    // before the package's path: gnome-software gets "--local-filename" and then the path, the
    // others the path alone.
    static const QList<SettingsCandidate> candidates {
        {u"gnome-software"_s, {u"--local-filename"_s}},
        {u"plasma-discover"_s, {}},
        {u"gdebi-gtk"_s, {}},
        {u"qapt-deb-installer"_s, {}},
    };
    return candidates;
}

bool LinuxUpdateDesktop::confirmUpdate(const QString& version, bool installs)
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Information);
    alert.setWindowTitle(u"桥岚输入法"_s);
    alert.setText(u"发现新版本 v"_s + version);
    alert.setInformativeText(installs ? u"下载完成后会打开系统安装器。"_s
                                      : u"将在浏览器中打开下载页面。"_s);
    QPushButton* accept
        = alert.addButton(installs ? u"下载并安装"_s : u"打开下载页面"_s, QMessageBox::AcceptRole);
    alert.addButton(u"稍后"_s, QMessageBox::RejectRole);
    alert.setDefaultButton(accept);
    // Blocks in an event loop of its own until the box closes; other events are handled meanwhile.
    alert.exec();
    // Closing the box without choosing counts as a refusal. The box owns the button, so the
    // comparison must come before it goes.
    return alert.clickedButton() == accept;
}

bool LinuxUpdateDesktop::openPackage(const QString& packagePath)
{
    for (const SettingsCandidate& candidate : packageInstallerCandidates()) {
        const QString program = QStandardPaths::findExecutable(candidate.program);
        if (program.isEmpty())
            continue;
        // An installer that is found but fails to start gives way to the next. True means started,
        // not that the package was installed.
        if (QProcess::startDetached(program, candidate.arguments + QStringList {packagePath})) {
            qCInfo(lcUpdate()).noquote() << "installer opened:" << candidate.program;
            return true;
        }
    }
    qCWarning(lcUpdate()) << "no package installer could be started";
    return false;
}

bool LinuxUpdateDesktop::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void LinuxUpdateDesktop::terminate()
{
    // Queued, so the caller returns to the event loop before the program begins to quit.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

} // namespace velliper

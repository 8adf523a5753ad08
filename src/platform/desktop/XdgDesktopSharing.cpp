/*
 * Hands files to the desktop through command-line tools and the session bus. composeMail() first
 * asks which program handles mailto links and starts the mail tool only when that handler is on a
 * fixed list. revealInFileManager() asks the file manager over D-Bus and falls back to opening the
 * folder. Programs are looked up for each call and get their arguments as a list, without a shell.
 */
#include "platform/desktop/XdgDesktopSharing.h"

#include "foundation/Logging.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <array>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Mail programs whose compose window takes the attachment xdg-email passes on.
constexpr std::array kAttachmentTakers {
    u"thunderbird", u"icedove",    u"betterbird", u"evolution",
    u"kmail",       u"claws-mail", u"sylpheed",   u"geary",
};

QString resolved(const QString& program)
{
    // An absolute path must be executable as it stands; other names are searched for in PATH. Both
    // give an empty string when nothing usable is found.
    if (QFileInfo(program).isAbsolute())
        return QFileInfo(program).isExecutable() ? program : QString();
    return QStandardPaths::findExecutable(program);
}

} // namespace

XdgDesktopSharing::XdgDesktopSharing()
    : XdgDesktopSharing(Configuration {})
{ }

XdgDesktopSharing::XdgDesktopSharing(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

bool XdgDesktopSharing::takesAttachments(const QString& desktopFileID)
{
    const QString id = desktopFileID.trimmed().toLower();
    if (id.isEmpty())
        return false;
    for (const auto taker : kAttachmentTakers) {
        // A part of the id is enough, since ids carry prefixes and suffixes:
        // "org.gnome.Evolution.desktop" is lowered first and then contains "evolution".
        if (id.contains(QStringView(taker)))
            return true;
    }
    return false;
}

QString XdgDesktopSharing::mailtoHandler() const
{
    const QString program = resolved(m_configuration.xdgMime);
    if (program.isEmpty())
        return {};
    QProcess query;
    query.start(program, {u"query"_s, u"default"_s, u"x-scheme-handler/mailto"_s});
    // A program that fails to start also ends up here. After the kill, the second wait gives the
    // process up to a second to end before QProcess is destroyed.
    if (!query.waitForFinished(int(m_configuration.queryTimeout.count()))) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

bool XdgDesktopSharing::composeMail(const MailDraft& draft)
{
    const QString program = resolved(m_configuration.xdgEmail);
    if (program.isEmpty())
        return false;
    const QString handler = mailtoHandler();
    if (!takesAttachments(handler)) {
        qCInfo(lcDesktopSharing()).noquote()
            << "mail.skip handler=" + (handler.isEmpty() ? u"none"_s : handler);
        return false;
    }
    QStringList arguments {u"--utf8"_s};
    if (!draft.subject.isEmpty())
        arguments << u"--subject"_s << draft.subject;
    if (!draft.body.isEmpty())
        arguments << u"--body"_s << draft.body;
    if (!draft.attachmentPath.isEmpty())
        arguments << u"--attach"_s << draft.attachmentPath;
    arguments << draft.recipients;
    // True means that the program was started, not that a message window has opened.
    return QProcess::startDetached(program, arguments);
}

void XdgDesktopSharing::revealInFileManager(const QString& path)
{
    if (m_configuration.bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
            u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
        call << QStringList {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // The reply decides whether the fallback is needed, so the call blocks, for at most 10
        // seconds.
        const QDBusMessage reply = m_configuration.bus.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
        qCInfo(lcDesktopSharing()).noquote()
            << "reveal.file_manager_unavailable error=" + reply.errorName();
    }
    // The folder is passed rather than the file, which would otherwise open in its own program.
    const QString program = resolved(m_configuration.xdgOpen);
    const QString folder = QFileInfo(path).absolutePath();
    if (program.isEmpty() || !QProcess::startDetached(program, {folder}))
        qCWarning(lcDesktopSharing()) << "reveal.failed";
}

} // namespace velliper

#pragma once

#include "platform/desktop/DesktopSharing.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace velliper {

// The freedesktop.org way: `xdg-email --attach` when the default "mailto" handler is a mail
// program known to take attachments (a web mailer would drop them silently); the file manager's
// org.freedesktop.FileManager1.ShowItems, else `xdg-open` on the folder. Programs are started
// detached and never waited for beyond a short query.
class XdgDesktopSharing final : public DesktopSharing
{
public:
    struct Configuration
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString xdgEmail = QStringLiteral("xdg-email");
        QString xdgMime = QStringLiteral("xdg-mime");
        QString xdgOpen = QStringLiteral("xdg-open");
        std::chrono::milliseconds queryTimeout {5000};
    };

    XdgDesktopSharing();
    explicit XdgDesktopSharing(Configuration configuration);

    bool composeMail(const MailDraft& draft) override;
    void revealInFileManager(const QString& path) override;

    // Whether a "mailto" handler (a desktop file id) is one of the mail programs that take
    // attachments through xdg-email.
    static bool takesAttachments(const QString& desktopFileID);

private:
    QString mailtoHandler() const;

    Configuration m_configuration;
};

} // namespace velliper

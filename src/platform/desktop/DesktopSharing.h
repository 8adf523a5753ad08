#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace velliper {

// A new mail message for the user to review and send.
struct MailDraft
{
    QStringList recipients;
    QString subject;
    QString body;
    QString attachmentPath;
};

// Handing a file to the desktop: a mail composer that takes attachments, the file manager.
// Implementations are thread-safe and block at most briefly; they never wait for the user.
class DesktopSharing
{
public:
    virtual ~DesktopSharing() = default;

    // Opens a new message with the attachment in the user's mail program; false when there is no
    // mail program known to take attachments, or it could not be started.
    virtual bool composeMail(const MailDraft& draft) = 0;
    // Shows the file selected in the file manager, or at least its folder.
    virtual void revealInFileManager(const QString& path) = 0;

    // The process-wide instance (the XDG backend on the session bus unless a test installs one).
    static std::shared_ptr<DesktopSharing> shared();
    static void setShared(std::shared_ptr<DesktopSharing> sharing);
};

} // namespace velliper

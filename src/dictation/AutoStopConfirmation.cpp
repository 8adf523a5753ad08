/*
 * Asks through a window-level warning box and suspends the calling coroutine until the answer,
 * which is true only for the send button.
 */
#include "dictation/AutoStopConfirmation.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace velliper {

QCoro::Task<bool> confirmSendAfterAutoStopDialog(std::stop_token dismissed)
{
    QPointer<QMessageBox> box
        = new QMessageBox(QMessageBox::Warning, u"桥岚输入法"_s, u"已达5分钟上限"_s);
    box->setInformativeText(u"录音已自动截断，是否发送本次文本？"_s);
    QPushButton* send = box->addButton(u"发送"_s, QMessageBox::AcceptRole);
    box->addButton(u"不发送"_s, QMessageBox::RejectRole);
    box->setDefaultButton(send);
    // The box must survive its closing, because the clicked button is read afterwards; deleteLater
    // frees it then.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->open();
    box->raise();
    box->activateWindow();
    // Closed from the event loop, not inside the request: this flow resumes when it closes.
    const std::stop_callback onDismissed(dismissed, [box] {
        // Runs at once if the stop was already requested; queuing lets the wait below begin before
        // the box is rejected.
        if (box)
            QMetaObject::invokeMethod(box.data(), &QMessageBox::reject, Qt::QueuedConnection);
    });
    co_await qCoro(box.data(), &QMessageBox::finished);
    // The QPointer is null if something else destroyed the box meanwhile.
    if (!box)
        co_return false;
    const bool chosen = box->clickedButton() == send;
    box->deleteLater();
    co_return chosen;
}

} // namespace velliper

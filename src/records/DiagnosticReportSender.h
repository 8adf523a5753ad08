#pragma once

#include "core/UsageTelemetry.h"
#include "foundation/Clock.h"
#include "records/DiagnosticReportOutcome.h"
#include "records/DiagnosticVoiceStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class DesktopSharing;
class SystemProxySettings;

// The local diagnostic report: one ZIP archive with "diagnostic.json" (application, network
// environment, account, queued telemetry, recent history, the diagnostic recordings' index) and
// the audio of the newest diagnostic recordings, offered through the mail composer or shown in
// the file manager, with its path for the user to see. Nothing is uploaded.
//
// writeReport() and send() block on the disk (the audio can be hundreds of megabytes, streamed
// into the archive, never held in memory) and are safe from any thread; the report action runs
// them off the GUI thread. Reports live in the private temporary folder; ones older than a week
// are removed when a new one is written.
class DiagnosticReportSender
{
public:
    static constexpr char16_t kFolderName[] = u"VelliperDiagnostics";
    static constexpr char16_t kFilePrefix[] = u"桥岚输入法诊断日志-";
    static constexpr char16_t kSchema[] = u"mac.local_report.v2";
    static constexpr char16_t kSupportAddress[] = u"support@norvessa.com";
    static constexpr char16_t kMailSubject[] = u"桥岚输入法诊断日志";
    static constexpr char16_t kMailBody[] = u"请保留附件发送给开发者。";
    static constexpr char16_t kFailureStatus[] = u"诊断日志生成失败";
    static constexpr int kHistoryLimit = 20;
    static constexpr int kVoiceLimit = 20;
    static constexpr std::chrono::seconds kKeepReports = std::chrono::hours(7 * 24);

    struct Configuration
    {
        QString folder; // empty: "VelliperDiagnostics" in the private temporary folder
        std::shared_ptr<DiagnosticVoiceStore> voices; // empty: the process-wide store
        std::shared_ptr<SystemProxySettings> proxy; // empty: the process-wide settings
        std::shared_ptr<DesktopSharing> sharing; // empty: the process-wide desktop
        QString resolverPath = QStringLiteral("/etc/resolv.conf");
        // The signed-in user's id; empty: the process-wide account session.
        std::function<std::optional<QString>()> currentUserID;
        // The route chooser's state; empty: the process-wide network client's.
        std::function<DiagnosticAttributes()> routeAttributes;
        const Clock* clock = &Clock::system();
    };

    DiagnosticReportSender();
    explicit DiagnosticReportSender(Configuration configuration);

    // Writes one archive and returns its path. Throws velliper::Error when the folder cannot be
    // made or the archive cannot be written (nothing is left behind then).
    QString writeReport() const;
    // Writes a report and hands it to the mail composer, else shows it in the file manager
    // (which may not exist): Mailed, or Saved with the text that says where the report is and
    // whom to send it. Throws what writeReport() throws.
    DiagnosticReportOutcome send() const;

    // The report action of the settings page and the sign-in overlay (main thread): records
    // "diagnostic_report", sends the report off the GUI thread and on failure records the failure
    // event. Gives what send() gives, or Failed with kFailureStatus.
    static QCoro::Task<DiagnosticReportOutcome>
    sendDiagnosticReport(std::shared_ptr<const DiagnosticReportSender> sender);
    // "诊断日志已保存到 <path>，请作为附件发送至 support@norvessa.com".
    static QString savedStatus(const QString& path);

    // The parts of the report.
    QJsonObject reportObject() const;
    static QJsonArray transcriptionHistoryPayload();
    static QJsonObject appPayload();
    static QJsonObject systemPayload(const QDateTime& now);
    // "桥岚输入法诊断日志-2025-03-07T08-15-30Z.zip" (UTC, ":" as "-").
    static QString reportFileName(const QDateTime& now);

private:
    QString folder() const;
    void removeOldReports(const QString& folder, const QString& keep) const;

    Configuration m_configuration;
};

} // namespace velliper

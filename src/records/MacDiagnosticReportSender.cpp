/*
 * Builds the diagnostic report as a ZIP file and offers it to the user as a mail draft.
 * sendDiagnosticReport() records an event and runs send() in the background; send() calls
 * writeReport(), which takes the JSON from reportObject(), adds audio from the voice store, writes
 * the archive and then prunes old reports. The collaborators sit in m_configuration, which the
 * constructor completes and the other methods only read. Errors travel as exceptions up to
 * sendDiagnosticReport(), which turns them into a second event and a status text.
 */
#include "records/MacDiagnosticReportSender.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/AppConfig.h"
#include "core/NetworkFallbackClient.h"
#include "foundation/Background.h"
#include "foundation/Error.h"
#include "foundation/Paths.h"
#include "platform/Bundle.h"
#include "platform/desktop/DesktopSharing.h"
#include "platform/desktop/SystemProxySettings.h"
#include "records/DiagnosticEnvironmentSummary.h"
#include "records/MacTranscriptionHistoryItem.h"
#include "records/RecordSettingKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QSysInfo>
#include <QTimeZone>

#include <algorithm>

namespace velliper {

namespace {

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

QString orUnknown(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("unknown") : value;
}

// An absent recovery ID becomes "" and an absent duration 0, so each entry has the same set of
// keys.
QJsonObject historyPayload(const MacTranscriptionHistoryItem& item)
{
    return {
        {QStringLiteral("id"), item.id},
        {QStringLiteral("text"), item.text},
        {QStringLiteral("raw_text"), item.rawText},
        {QStringLiteral("output_text"), item.outputText},
        {QStringLiteral("source"), item.source},
        {QStringLiteral("mode"), item.mode},
        {QStringLiteral("status"), rawValue(item.status)},
        {QStringLiteral("recovery_id"), item.recoveryID.value_or(QString())},
        {QStringLiteral("target_language"), item.targetLanguage},
        {QStringLiteral("audio_seconds"), item.audioSeconds.value_or(0.0)},
        {QStringLiteral("generated_at"), item.generatedAt.secondsSince1970()},
    };
}

DiagnosticAttributes reportAttributes()
{
    return {{QStringLiteral("action"), QStringLiteral("compose_email")},
            {QStringLiteral("source"), QStringLiteral("settings")}};
}

} // namespace

MacDiagnosticReportSender::MacDiagnosticReportSender()
    : MacDiagnosticReportSender(Configuration {})
{ }

// Keeps what the caller supplied and fills each missing part with the process-wide default, so the
// other methods use these members without null checks.
MacDiagnosticReportSender::MacDiagnosticReportSender(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    auto& c = m_configuration;
    if (!c.voices)
        c.voices = DiagnosticVoiceStore::shared();
    if (!c.proxy)
        c.proxy = SystemProxySettings::shared();
    if (!c.sharing)
        c.sharing = DesktopSharing::shared();
    // The shared provider is asked on each call and not here, so the answer reflects who is signed
    // in when the report is built. The default for routeAttributes works the same way.
    if (!c.currentUserID)
        c.currentUserID = [] { return AppGroupAccountSessionProvider::shared()->currentUserID(); };
    if (!c.routeAttributes)
        c.routeAttributes = [] { return NetworkFallbackClient::shared()->diagnosticAttributes(); };
    if (!c.clock)
        c.clock = &Clock::system();
}

// An empty result means that there is neither a configured folder nor a private temporary one;
// writeReport() turns that into an error.
QString MacDiagnosticReportSender::folder() const
{
    if (!m_configuration.folder.isEmpty())
        return m_configuration.folder;
    const QString temporary = paths::privateTemporaryDirectory();
    return temporary.isEmpty() ? QString() : temporary + u'/' + text(kFolderName);
}

QString MacDiagnosticReportSender::reportFileName(const QDateTime& now)
{
    QString stamp = now.toUTC().toString(Qt::ISODate); // 2025-03-07T08:15:30Z
    // Some file systems do not allow colons in names, so the stamp becomes 2025-03-07T08-15-30Z.
    // It resolves to one second: two reports made in the same second in one folder share a name,
    // and the later replaces the earlier.
    stamp.replace(u':', u'-');
    return text(kFilePrefix) + stamp + QStringLiteral(".zip");
}

// When the mirrored history is absent or cannot be parsed, the list stays empty and the report
// gets an empty array.
QJsonArray MacDiagnosticReportSender::transcriptionHistoryPayload()
{
    QList<MacTranscriptionHistoryItem> items;
    if (const auto data = HistorySettingKeys::itemsMirror().value())
        items = MacTranscriptionHistoryItem::listFromJson(*data).value_or(items);
    // Sorting comes before the cut, so the entries kept are the newest; being stable, it leaves
    // entries with equal times in their stored order.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.generatedAt > b.generatedAt; });
    QJsonArray payload;
    for (const MacTranscriptionHistoryItem& item : items.mid(0, kHistoryLimit))
        payload.append(historyPayload(item));
    return payload;
}

QJsonObject MacDiagnosticReportSender::appPayload()
{
    return {
        {QStringLiteral("name"), text(paths::kApplicationFolderName)},
        {QStringLiteral("version"), orUnknown(Bundle::shortVersionString())},
        {QStringLiteral("build"), orUnknown(Bundle::infoString(QStringLiteral("CFBundleVersion")))},
        {QStringLiteral("bundle_id"), orUnknown(Bundle::bundleIdentifier())},
    };
}

// Region and language are empty strings when the locale names none. The zone offset is taken for
// the given moment and so includes daylight saving: a system set to Berlin time gives 3600 in
// January and 7200 in July.
QJsonObject MacDiagnosticReportSender::systemPayload(const QDateTime& now)
{
    const QLocale locale = QLocale::system();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QJsonArray languages;
    for (const QString& language : locale.uiLanguages().mid(0, 5))
        languages.append(language);
    const QString region = locale.territory() == QLocale::AnyTerritory
        ? QString()
        : QLocale::territoryToCode(locale.territory());
    const QString language = locale.language() == QLocale::AnyLanguage
        ? QString()
        : QLocale::languageToCode(locale.language());
    return {
        {QStringLiteral("os"), QSysInfo::prettyProductName()},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("locale"), locale.name()},
        {QStringLiteral("region"), region},
        {QStringLiteral("language"), language},
        {QStringLiteral("preferred_languages"), languages},
        {QStringLiteral("time_zone"), QString::fromUtf8(zone.id())},
        {QStringLiteral("time_zone_seconds_from_gmt"), zone.offsetFromUtc(now)},
    };
}

QJsonObject MacDiagnosticReportSender::reportObject() const
{
    const auto& c = m_configuration;
    const std::optional<QString> userID = c.currentUserID();

    QJsonObject network {
        {QStringLiteral("api_base_url"), AppConfig::apiBaseURL().toString()},
        {QStringLiteral("local_environment"),
         QJsonObject {
             {QStringLiteral("proxy"),
              DiagnosticEnvironmentSummary::proxySummary(c.proxy->currentSettings())},
             {QStringLiteral("dns"), DiagnosticEnvironmentSummary::dnsSummary(c.resolverPath)},
         }},
    };
    // Route attributes are added beside the fixed keys without replacing them, so a route entry
    // named "api_base_url" or "local_environment" is dropped.
    const DiagnosticAttributes route = c.routeAttributes();
    for (auto it = route.cbegin(); it != route.cend(); ++it) {
        if (!network.contains(it.key()))
            network.insert(it.key(), it.value());
    }

    UsageTelemetry& telemetry = UsageTelemetry::shared();
    // Text that does not parse gives a null document, which becomes an empty array below. An
    // export whose top level is an object is passed on as it is, with event_count 0, because only
    // an array is counted.
    const QJsonDocument exported = QJsonDocument::fromJson(telemetry.diagnosticEventsForExport());
    const QJsonValue events = exported.isNull() ? QJsonValue(QJsonArray())
        : exported.isArray()                    ? QJsonValue(exported.array())
                                                : QJsonValue(exported.object());

    const QDateTime now = c.clock->now();
    return {
        {QStringLiteral("diagnostic_schema"), text(kSchema)},
        {QStringLiteral("generated_at"),
         Timestamp::fromDateTime(c.clock->now()).secondsSince1970()},
        {QStringLiteral("app"), appPayload()},
        {QStringLiteral("network"), network},
        {QStringLiteral("account"),
         QJsonObject {{QStringLiteral("user_id"), userID.value_or(QString())},
                      {QStringLiteral("signed_in"), c.currentUserID().has_value()}}},
        {QStringLiteral("telemetry"),
         QJsonObject {
             {QStringLiteral("install_id"), UsageTelemetry::installID()},
             {QStringLiteral("session_id"), UsageTelemetry::currentSessionID()},
             {QStringLiteral("event_count"), events.isArray() ? events.toArray().size() : 0},
             {QStringLiteral("events"), events}}},
        {QStringLiteral("transcription_history"), transcriptionHistoryPayload()},
        {QStringLiteral("diagnostic_voice"), c.voices->metadataPayload(kVoiceLimit)},
        {QStringLiteral("system"), systemPayload(now)},
    };
}

QString MacDiagnosticReportSender::writeReport() const
{
    const QString target = folder();
    if (target.isEmpty() || !paths::ensurePrivateDirectory(target))
        throw Error(QString::fromUtf16(kCocoaErrorDomain), 513, QStringLiteral("无法创建文件夹"));
    const QString path = target + u'/' + reportFileName(m_configuration.clock->now());

    const QByteArray json = QJsonDocument(reportObject()).toJson(QJsonDocument::Indented);
    QList<DiagnosticZipEntry> entries {
        DiagnosticZipEntry::fromData(QStringLiteral("diagnostic.json"), json)};
    // The list owns the opened audio files, which keeps them readable until the archive is
    // complete.
    entries += m_configuration.voices->archiveFiles(kVoiceLimit);
    DiagnosticZipWriter::write(entries, path);
    // Runs once the new archive is in place, so a failed write leaves the earlier reports alone.
    removeOldReports(target, path);
    return path;
}

// Looks only at files directly in the folder that match the report name pattern, which spares
// unrelated files; symbolic links are not listed.
void MacDiagnosticReportSender::removeOldReports(const QString& folder, const QString& keep) const
{
    const QDateTime now = m_configuration.clock->now();
    const QDir dir(folder);
    const QStringList names = dir.entryList({text(kFilePrefix) + QStringLiteral("*.zip")},
                                            QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QFileInfo info(dir.filePath(name));
        // The report just written is spared whatever its time stamp says. Both sides are made
        // absolute so that a relative folder still compares equal.
        if (info.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        // The age is positive for a file modified before now; a time stamp in the future gives a
        // negative number, and the file stays.
        if (info.lastModified().secsTo(now) > qint64(kKeepReportsSeconds))
            QFile::remove(info.absoluteFilePath());
    }
}

void MacDiagnosticReportSender::send() const
{
    const QString path = writeReport();
    const MailDraft draft {{text(kSupportAddress)}, text(kMailSubject), text(kMailBody), path};
    // When no draft could be composed, the archive is shown in the file manager so that the user
    // can still attach it by hand.
    if (!m_configuration.sharing->composeMail(draft))
        m_configuration.sharing->revealInFileManager(path);
}

// The shared pointer is taken by value and copied into the work, so the sender lives through the
// background run even if the caller lets go of it. Gives nullopt on success and the status text on
// failure.
QCoro::Task<std::optional<QString>> MacDiagnosticReportSender::sendDiagnosticReport(
    std::shared_ptr<const MacDiagnosticReportSender> sender)
{
    UsageTelemetry::shared().recordDiagnosticEvent(QStringLiteral("diagnostic_report"),
                                                   reportAttributes());
    std::exception_ptr failure;
    try {
        const auto work = [sender] { sender->send(); };
        co_await background(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return std::nullopt;
    // A success leaves just the event recorded at the start; a failure adds this second one with
    // the same attributes plus result and error.
    DiagnosticAttributes attributes = reportAttributes();
    attributes.insert(QStringLiteral("result"), QStringLiteral("failure"));
    attributes.insert(QStringLiteral("error"), describeDiagnosticError(failure));
    UsageTelemetry::shared().recordDiagnosticEvent(QStringLiteral("diagnostic_report"), attributes);
    co_return text(kFailureStatus);
}

} // namespace velliper

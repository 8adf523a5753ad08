/*
 * Gathers the state of the application into one JSON document, packs it with recent recordings
 * into a ZIP file and passes that to the user. sendDiagnosticReport() is the outer layer: it
 * records telemetry, runs send() in the background and turns an exception into a Failed outcome.
 * send() calls writeReport(), which takes the JSON from reportObject() and the audio from the
 * voice store, then works in the report folder under a file lock. The constructor fills the gaps
 * in the configuration and the other methods only read it, which lets a const sender be shared
 * with the background work.
 */
#include "records/DiagnosticReportSender.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/AppConfig.h"
#include "core/NetworkFallbackClient.h"
#include "foundation/Background.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "platform/Bundle.h"
#include "platform/desktop/DesktopSharing.h"
#include "platform/desktop/SystemProxySettings.h"
#include "records/DiagnosticEnvironmentSummary.h"
#include "records/RecordSettingKeys.h"
#include "records/TranscriptionHistoryItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QSysInfo>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

QString orUnknown(const QString& value)
{
    return value.isEmpty() ? u"unknown"_s : value;
}

QJsonObject historyPayload(const TranscriptionHistoryItem& item)
{
    return {
        {u"id"_s, item.id},
        {u"text"_s, item.text},
        {u"raw_text"_s, item.rawText},
        {u"output_text"_s, item.outputText},
        {u"source"_s, item.source},
        {u"mode"_s, item.mode},
        {u"status"_s, rawValue(item.status)},
        {u"recovery_id"_s, item.recoveryID.value_or(QString())},
        {u"target_language"_s, item.targetLanguage},
        {u"audio_seconds"_s, item.audioSeconds.value_or(0.0)},
        {u"generated_at"_s, item.generatedAt.secondsSince1970()},
    };
}

DiagnosticAttributes reportAttributes()
{
    return {{u"action"_s, u"compose_email"_s}, {u"source"_s, u"settings"_s}};
}

} // namespace

DiagnosticReportSender::DiagnosticReportSender()
    : DiagnosticReportSender(Configuration {})
{ }

DiagnosticReportSender::DiagnosticReportSender(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    // What the caller left empty gets its process-wide default here, because reportObject() and
    // send() use these members without a check. The two lambdas look up their object at each call,
    // so a report shows the user and route of its own time. The clock is a plain pointer that the
    // sender does not own, so a custom one has to outlive it.
    auto& c = m_configuration;
    if (!c.voices)
        c.voices = DiagnosticVoiceStore::shared();
    if (!c.proxy)
        c.proxy = SystemProxySettings::shared();
    if (!c.sharing)
        c.sharing = DesktopSharing::shared();
    if (!c.currentUserID)
        c.currentUserID = [] { return AppGroupAccountSessionProvider::shared()->currentUserID(); };
    if (!c.routeAttributes)
        c.routeAttributes = [] { return NetworkFallbackClient::shared()->diagnosticAttributes(); };
    if (!c.clock)
        c.clock = &Clock::system();
}

QString DiagnosticReportSender::folder() const
{
    if (!m_configuration.folder.isEmpty())
        return m_configuration.folder;
    // An empty result says that there is no private temporary folder; writeReport() turns it into
    // an error instead of writing to "/VelliperDiagnostics".
    const QString temporary = paths::privateTemporaryDirectory();
    return temporary.isEmpty() ? QString() : temporary + u'/' + text(kFolderName);
}

QString DiagnosticReportSender::reportFileName(const QDateTime& now)
{
    QString stamp = now.toUTC().toString(Qt::ISODate); // 2025-03-07T08:15:30Z
    stamp.replace(u':', u'-');
    // removeOldReports() finds reports by this prefix and the .zip ending, so a change here has to
    // be made there too.
    return text(kFilePrefix) + stamp + u".zip"_s;
}

QJsonArray DiagnosticReportSender::transcriptionHistoryPayload()
{
    QList<TranscriptionHistoryItem> items;
    if (const auto data = HistorySettingKeys::itemsMirror().value())
        items = TranscriptionHistoryItem::listFromJson(*data).value_or(items);
    // The sort comes before the cut, so of 25 items the 20 newest are kept and the 5 oldest left
    // out; items with equal times keep their stored order.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.generatedAt > b.generatedAt; });
    QJsonArray payload;
    for (const TranscriptionHistoryItem& item : items.mid(0, kHistoryLimit))
        payload.append(historyPayload(item));
    return payload;
}

QJsonObject DiagnosticReportSender::appPayload()
{
    return {
        {u"name"_s, text(paths::kApplicationFolderName)},
        {u"version"_s, orUnknown(Bundle::shortVersionString())},
        {u"build"_s, orUnknown(Bundle::infoString(u"CFBundleVersion"_s))},
        {u"bundle_id"_s, orUnknown(Bundle::bundleIdentifier())},
    };
}

QJsonObject DiagnosticReportSender::systemPayload(const QDateTime& now)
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
    // The time zone offset is the one in force at `now`, daylight saving included: 3600 for a zone
    // one hour ahead of UTC.
    return {
        {u"os"_s, QSysInfo::prettyProductName()},
        {u"host"_s, QSysInfo::machineHostName()},
        {u"locale"_s, locale.name()},
        {u"region"_s, region},
        {u"language"_s, language},
        {u"preferred_languages"_s, languages},
        {u"time_zone"_s, QString::fromUtf8(zone.id())},
        {u"time_zone_seconds_from_gmt"_s, zone.offsetFromUtc(now)},
    };
}

QJsonObject DiagnosticReportSender::reportObject() const
{
    const auto& c = m_configuration;
    const std::optional<QString> userID = c.currentUserID();

    QJsonObject network {
        {u"api_base_url"_s, AppConfig::apiBaseURL().toString()},
        {u"local_environment"_s,
         QJsonObject {
             {u"proxy"_s, DiagnosticEnvironmentSummary::proxySummary(c.proxy->currentSettings())},
             {u"dns"_s, DiagnosticEnvironmentSummary::dnsSummary(c.resolverPath)},
         }},
    };
    const DiagnosticAttributes route = c.routeAttributes();
    // The keys set above win: insert() would replace an existing value, so a route attribute named
    // "api_base_url" is dropped.
    for (auto it = route.cbegin(); it != route.cend(); ++it) {
        if (!network.contains(it.key()))
            network.insert(it.key(), it.value());
    }

    UsageTelemetry& telemetry = UsageTelemetry::shared();
    // Stays an empty array when the export cannot be parsed, so an undecodable event queue does
    // not cost the user the whole report. An exported object is passed on as it is, with an
    // event_count of 0.
    QJsonValue events = QJsonArray();
    try {
        const QJsonDocument exported = json::parseDocument(telemetry.diagnosticEventsForExport());
        if (exported.isArray())
            events = exported.array();
        else if (exported.isObject())
            events = exported.object();
    } catch (const JsonDecodingError&) { }

    const QDateTime now = c.clock->now();
    return {
        {u"diagnostic_schema"_s, text(kSchema)},
        {u"generated_at"_s, Timestamp::fromDateTime(c.clock->now()).secondsSince1970()},
        {u"app"_s, appPayload()},
        {u"network"_s, network},
        {u"account"_s,
         QJsonObject {{u"user_id"_s, userID.value_or(QString())},
                      {u"signed_in"_s, c.currentUserID().has_value()}}},
        {u"telemetry"_s,
         QJsonObject {{u"install_id"_s, UsageTelemetry::installID()},
                      {u"session_id"_s, UsageTelemetry::currentSessionID()},
                      {u"event_count"_s, events.isArray() ? events.toArray().size() : 0},
                      {u"events"_s, events}}},
        {u"transcription_history"_s, transcriptionHistoryPayload()},
        {u"diagnostic_voice"_s, c.voices->metadataPayload(kVoiceLimit)},
        {u"system"_s, systemPayload(now)},
    };
}

QString DiagnosticReportSender::writeReport() const
{
    const QString target = folder();
    if (target.isEmpty() || !paths::ensurePrivateDirectory(target))
        throw Error(QString::fromUtf16(kCocoaErrorDomain), 513, u"无法创建文件夹"_s);
    const QString path = target + u'/' + reportFileName(m_configuration.clock->now());

    const QByteArray json = QJsonDocument(reportObject()).toJson(QJsonDocument::Indented);
    // The JSON is held in memory, but the audio entries are open files that are read while the
    // archive is written. Both are gathered before the folder lock is taken, which keeps the
    // locked stretch short.
    QList<DiagnosticZipEntry> entries {DiagnosticZipEntry::fromData(u"diagnostic.json"_s, json)};
    entries += m_configuration.voices->archiveFiles(kVoiceLimit);
    // Under the writers' lock, the copies found are of reports whose writer died: they hold the
    // user's recordings, and nothing would ever take them away.
    const FileLock writing = paths::lockFolderForWriting(target);
    paths::removeTemporaryCopiesIn(target);
    DiagnosticZipWriter::write(entries, path);
    // Comes after the write: if write() throws, the older reports are still there. The lock is
    // held until the function returns, so it covers this cleanup as well.
    removeOldReports(target, path);
    return path;
}

void DiagnosticReportSender::removeOldReports(const QString& folder, const QString& keep) const
{
    const QDateTime now = m_configuration.clock->now();
    const QDir dir(folder);
    const QStringList names
        = dir.entryList({text(kFilePrefix) + u"*.zip"_s}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QFileInfo info(dir.filePath(name));
        // The report just written stays whatever its file time says, which matters when the
        // configured clock differs from the file system's.
        if (info.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        // Seven days are 604800 seconds: a file of exactly that age stays, and one second more
        // removes it. A file time in the future gives a negative age and stays.
        if (info.lastModified().secsTo(now) > qint64(kKeepReports.count()))
            QFile::remove(info.absoluteFilePath());
    }
}

QString DiagnosticReportSender::savedStatus(const QString& path)
{
    // Both arguments go in with one call, so a "%2" inside the path is not taken for a
    // placeholder.
    return u"诊断日志已保存到 %1，请作为附件发送至 %2"_s.arg(path, text(kSupportAddress));
}

DiagnosticReportOutcome DiagnosticReportSender::send() const
{
    const QString path = writeReport();
    const MailDraft draft {{text(kSupportAddress)}, text(kMailSubject), text(kMailBody), path};
    if (m_configuration.sharing->composeMail(draft))
        return {};
    // The file manager may be missing or fail after it started: the path is said all the same.
    m_configuration.sharing->revealInFileManager(path);
    return {DiagnosticReportOutcome::Kind::Saved, savedStatus(path)};
}

QCoro::Task<DiagnosticReportOutcome>
DiagnosticReportSender::sendDiagnosticReport(std::shared_ptr<const DiagnosticReportSender> sender)
{
    UsageTelemetry::shared().recordDiagnosticEvent(u"diagnostic_report"_s, reportAttributes());
    std::exception_ptr failure;
    DiagnosticReportOutcome outcome;
    try {
        // The lambda holds its own reference, so the sender lives until the work ends even if the
        // caller lets go of it.
        const auto work = [sender] { return sender->send(); };
        outcome = co_await background(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return outcome;
    // The error's description goes to telemetry, while the user sees the fixed failure text. The
    // exception ends here, so callers look at the outcome's kind.
    DiagnosticAttributes attributes = reportAttributes();
    attributes.insert(u"result"_s, u"failure"_s);
    attributes.insert(u"error"_s, describeDiagnosticError(failure));
    UsageTelemetry::shared().recordDiagnosticEvent(u"diagnostic_report"_s, attributes);
    co_return DiagnosticReportOutcome {DiagnosticReportOutcome::Kind::Failed, text(kFailureStatus)};
}

} // namespace velliper

/*
 * Runs one installation of the program as a child process and drives it over its standard streams.
 * In the child, a loop reads one JSON command a line, perform() turns it into work on the
 * dictionary store, the voice asset store, the session or the sync coordinator, and one marked
 * line goes back as the answer. In the parent, the public calls of SyncDevice pack their arguments
 * into a command and send() blocks until the marked answer is there. The two sides share just this
 * line protocol, so an op or key renamed on one side must be renamed on the other.
 */
#include "SyncDevice.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/NetworkClient.h"
#include "core/NetworkFallbackClient.h"
#include "core/UsageTelemetry.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "records/VoiceAssetStore.h"
#include "support/ChildProcess.h"
#include "support/NetworkTestSupport.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "sync/AccountDataSyncState.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;

namespace velliper::test {

namespace {

// Answers start with this, so that nothing else the child prints is taken for one.
constexpr char kAnswerMark[] = "@sync-device ";

// ---- the child ------------------------------------------------------------------------------

template<typename Row>
std::shared_ptr<Row> findRow(ModelContext& context, const QUuid& id)
{
    // Scans all rows of the type, as the id is compared here and not in the fetch. The row found
    // belongs to the caller's context, so an edit of it is kept by that context's save().
    for (auto& row : context.fetch<Row>()) {
        if (row->id == id)
            return row;
    }
    return nullptr;
}

// Updates the entry with this id or creates it. An entry that exists keeps its createdAt and
// source; a new one gets the same instant as both createdAt and modifiedAt.
void putPhrase(const QUuid& id, const QString& text)
{
    ModelContext context(SharedDictionaryModel::container());
    const Timestamp now = Timestamp::now();
    auto entry = findRow<DictionaryEntry>(context, id);
    if (!entry) {
        entry = std::make_shared<DictionaryEntry>();
        entry->id = id;
        entry->entryType = DictionaryEntry::EntryType::CustomPhrase;
        entry->source = u"app"_s;
        entry->createdAt = now;
        // The context takes the shared object while its text is still unset; the lines below fill
        // in that same object before save().
        context.insert(entry);
    }
    entry->phraseText = text;
    // Sync picks and compares rows by this time, so an edit that left it alone would not be
    // pushed.
    entry->modifiedAt = now;
    context.save();
}

// Same scheme as putPhrase(). For a new memory the id, subject and times are set from the call,
// and the other values are fixed filler that contents() does not report.
void putMemory(const QUuid& id, const QString& subject)
{
    ModelContext context(SharedDictionaryModel::container());
    const Timestamp now = Timestamp::now();
    if (auto memory = findRow<FavoriteShortcut>(context, id)) {
        memory->subject = subject;
        memory->modifiedAt = now;
    } else {
        context.insert(std::make_shared<FavoriteShortcut>(
            id, u"我的"_s, subject, QStringList(), u"内容"_s, FavoriteShortcut::Kind::ManualText,
            QString(), true, 0, now, now));
    }
    context.save();
}

// Removes the row from the local store only; perform() tells the coordinator about the delete
// afterwards. An id without a row is no error and saves nothing.
template<typename Row>
void removeRow(const QUuid& id)
{
    ModelContext context(SharedDictionaryModel::container());
    if (auto row = findRow<Row>(context, id)) {
        context.remove(row);
        context.save();
    }
}

void addVoiceAsset(const QString& id, const QString& text)
{
    VoiceAssetUpsertInput input;
    input.id = id;
    input.source = u"voice_input"_s;
    input.mode = u"oralTranscript"_s;
    // One text serves as raw, processed and displayed form, as the caller has just one to give.
    input.rawTranscript = input.processedText = input.displayText = text;
    input.assetStatus = VoiceAssetStatus::Succeeded;
    input.generatedAt = ReferenceDate::now();
    VoiceAssetStore::shared()->upsert(input);
}

// Reads the stores afresh through a context of its own, so rows merged in by a sync show up as
// well as those put by command. Entries of a type other than CustomPhrase are left out.
QJsonObject contents(const AccountDataSyncCoordinator& coordinator)
{
    ModelContext context(SharedDictionaryModel::container());
    QJsonObject phrases;
    for (const auto& entry : context.fetch<DictionaryEntry>()) {
        if (entry->entryType == DictionaryEntry::EntryType::CustomPhrase)
            phrases.insert(uuidString(entry->id), entry->phraseText);
    }
    QJsonObject memories;
    for (const auto& memory : context.fetch<FavoriteShortcut>())
        memories.insert(uuidString(memory->id), memory->subject);
    QJsonArray assets;
    for (const VoiceAssetItem& item : VoiceAssetStore::shared()->all(false))
        assets.append(item.id);
    // The delete queue is kept per user, so without a signed-in user the count stays 0. Otherwise
    // it adds both kinds: one queued phrase and two queued memories give 3.
    int pending = 0;
    if (const auto user = coordinator.currentUserID()) {
        const AccountDataSyncState state(UserDefaults::appGroupOrStandard(), *user);
        pending = int(state.pendingDeletes(SyncedRowKind::Dictionary).size()
                      + state.pendingDeletes(SyncedRowKind::Favorite).size());
    }
    return {{u"phrases"_s, phrases},
            {u"memories"_s, memories},
            {u"voiceAssets"_s, assets},
            {u"pendingDeletes"_s, pending}};
}

// Carries out one command and returns its answer. Ops without a result of their own, quit among
// them, fall through to ok: true at the end; an unknown op yields an error text, which send() in
// the parent throws as an exception.
QJsonObject perform(const QJsonObject& command, AppGroupAccountSessionProvider& session,
                    AccountDataSyncCoordinator& coordinator)
{
    const QString op = command.value(u"op"_s).toString();
    // A missing or unparsable id becomes the null UUID, which is harmless for commands that carry
    // none, such as signIn. Voice asset ids need not be UUIDs, so addVoiceAsset reads the raw
    // string instead.
    const QUuid id = parseUuid(command.value(u"id"_s).toString()).value_or(QUuid());
    const QString text = command.value(u"text"_s).toString();
    if (op == u"signIn"_s) {
        AccountSessionValues values;
        values.userID = text;
        // Tokens are made from the user id, so two users differ in theirs: u-1 gets access-u-1 and
        // refresh-u-1.
        values.accessToken = u"access-"_s + text;
        values.refreshToken = u"refresh-"_s + text;
        session.signIn(values);
    } else if (op == u"sync"_s) {
        // Blocks in a nested event loop until the pass has ended. Here ok is the result of the
        // pass, not just a sign that the command was understood.
        return {{u"ok"_s, QCoro::waitFor(coordinator.syncAll(u"test"_s))}};
    } else if (op == u"putPhrase"_s) {
        putPhrase(id, text);
    } else if (op == u"putMemory"_s) {
        putMemory(id, text);
    } else if (op == u"addVoiceAsset"_s) {
        addVoiceAsset(command.value(u"id"_s).toString(), text);
    } else if (op == u"deletePhrase"_s) {
        // The local row goes first, then the coordinator gets the delete with the current time.
        // The answer is ok whatever the service said; a delete still queued shows up as
        // pendingDeletes in contents().
        removeRow<DictionaryEntry>(id);
        QCoro::waitFor(coordinator.deleteDictionaryEntry(id, Timestamp::now()));
    } else if (op == u"deleteMemory"_s) {
        removeRow<FavoriteShortcut>(id);
        QCoro::waitFor(coordinator.deleteFavoriteShortcut(id, Timestamp::now()));
    } else if (op == u"contents"_s) {
        return contents(coordinator);
    } else if (op == u"hello"_s) {
        return {{u"installID"_s, UsageTelemetry::installID()}};
    } else if (op != u"quit"_s) {
        return {{u"error"_s, u"unknown command "_s + op}};
    }
    return {{u"ok"_s, true}};
}

} // namespace

// Arguments: the stand-in's base URL. Commands and answers are JSON objects, one a line.
VELLIPER_CHILD_MAIN(sync_device)
{
    OneRouteClient network(QUrl(arguments.value(0)), Seconds(30));
    const auto session = std::make_shared<AppGroupAccountSessionProvider>(
        UserDefaults::appGroupOrStandard(), nullptr);
    AccountDataSyncCoordinator::Configuration configuration;
    configuration.client.sessionProvider = session;
    configuration.client.networkClient = network.client;
    auto coordinator = std::make_shared<AccountDataSyncCoordinator>(configuration);
    std::string line;
    // Ends at quit, or at the end of the input when the parent closes the pipe.
    while (std::getline(std::cin, line)) {
        const QJsonObject command
            = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // A line that is not a JSON object parses to an empty command, whose op matches nothing,
        // so it is answered with an error and the loop goes on.
        const QJsonObject answer = perform(command, *session, *coordinator);
        // Settings are written out before the answer, as a quit would.
        UserDefaults::appGroupOrStandard().synchronize();
        // std::endl flushes as well as ending the line. Output to a pipe is buffered, so without
        // the flush the parent could wait for an answer that is still sitting here.
        std::cout << kAnswerMark
                  << QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString()
                  << std::endl;
        // Checked after the answer is out, so that the parent's last send() gets its reply.
        if (command.value(u"op"_s).toString() == u"quit"_s)
            break;
    }
    // The order matters: the coordinator is let go first, events already posted run next, then
    // background work gets up to ten seconds each for the network and the telemetry. The shared
    // clients are cleared after that, as such work may still use them.
    coordinator.reset();
    QCoreApplication::processEvents();
    network.chooser->waitForBackgroundWork(Seconds(10));
    UsageTelemetry::shared().waitForBackgroundWork(Seconds(10));
    NetworkClient::setShared(nullptr);
    NetworkFallbackClient::setShared(nullptr);
    return 0;
}

// ---- the parent -----------------------------------------------------------------------------

SyncDevice::SyncDevice(const QString& home, const QUrl& service)
{
    // Starts from the parent's environment and replaces just the variables listed below; the rest
    // is inherited.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each folder is appended to home, so HOME itself is home and XDG_CONFIG_HOME is home followed
    // by /.config. The XDG variables are set too because a value inherited from the parent would
    // win over one derived from HOME.
    const QList<std::pair<QString, QString>> folders {{u"HOME"_s, QString()},
                                                      {u"XDG_DATA_HOME"_s, u"/.local/share"_s},
                                                      {u"XDG_CONFIG_HOME"_s, u"/.config"_s},
                                                      {u"XDG_CACHE_HOME"_s, u"/.cache"_s},
                                                      {u"XDG_STATE_HOME"_s, u"/.local/state"_s}};
    for (const auto& [variable, folder] : folders) {
        QDir().mkpath(home + folder);
        environment.insert(variable, home + folder);
    }
    // Standard output carries the answers, so errors take the other channel and appear in the
    // test's own output.
    m_process = startChild(u"sync_device"_s, {service.toString()}, environment,
                           QProcess::ForwardedErrorChannel);
    // Also serves as the start-up check: the constructor returns once the child has answered. If
    // send() throws here, the destructor below does not run and m_process ends the child as it is
    // destroyed.
    m_installID = send({{u"op"_s, u"hello"_s}}).value(u"installID"_s).toString().toUtf8();
}

SyncDevice::~SyncDevice()
{
    // send() throws when the child is already gone or stays silent, and an exception must not
    // leave a destructor.
    try {
        send({{u"op"_s, u"quit"_s}});
    } catch (const std::exception&) {
        // Ends below either way.
    }
    // Twenty seconds match the child's two waits of up to ten seconds for background work.
    if (!m_process->waitForFinished(20000))
        m_process->kill();
}

QJsonObject SyncDevice::send(QJsonObject command)
{
    if (m_process->state() != QProcess::Running)
        throw std::runtime_error("the device's process is not running");
    // Compact JSON holds no raw line break, so the added one marks the end of the command for the
    // child's getline.
    m_process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    QByteArray line;
    // Lines without the mark are other output of the child and are dropped.
    while (!line.startsWith(kAnswerMark)) {
        // Data may arrive in pieces, so this waits for a whole line. The 60 seconds start anew
        // with each piece: they limit the silence, not the whole wait.
        while (!m_process->canReadLine()) {
            if (!m_process->waitForReadyRead(60000))
                throw std::runtime_error("the device did not answer "
                                         + command.value(u"op"_s).toString().toStdString());
        }
        line = m_process->readLine().trimmed();
    }
    const QJsonObject answer
        = QJsonDocument::fromJson(line.mid(int(std::strlen(kAnswerMark)))).object();
    if (answer.contains(u"error"_s))
        throw std::runtime_error(answer.value(u"error"_s).toString().toStdString());
    return answer;
}

void SyncDevice::signIn(const QString& userID)
{
    send({{u"op"_s, u"signIn"_s}, {u"text"_s, userID}});
}

bool SyncDevice::sync()
{
    // An answer without ok reads as false, the same as a failed pass.
    return send({{u"op"_s, u"sync"_s}}).value(u"ok"_s).toBool();
}

void SyncDevice::putPhrase(const QUuid& id, const QString& text)
{
    send({{u"op"_s, u"putPhrase"_s}, {u"id"_s, uuidString(id)}, {u"text"_s, text}});
}

void SyncDevice::putMemory(const QUuid& id, const QString& subject)
{
    send({{u"op"_s, u"putMemory"_s}, {u"id"_s, uuidString(id)}, {u"text"_s, subject}});
}

void SyncDevice::addVoiceAsset(const QString& id, const QString& text)
{
    send({{u"op"_s, u"addVoiceAsset"_s}, {u"id"_s, id}, {u"text"_s, text}});
}

void SyncDevice::deletePhrase(const QUuid& id)
{
    send({{u"op"_s, u"deletePhrase"_s}, {u"id"_s, uuidString(id)}});
}

void SyncDevice::deleteMemory(const QUuid& id)
{
    send({{u"op"_s, u"deleteMemory"_s}, {u"id"_s, uuidString(id)}});
}

DeviceContents SyncDevice::contents()
{
    const QJsonObject answer = send({{u"op"_s, u"contents"_s}});
    DeviceContents contents;
    // JSON keys are strings, so the ids are parsed back here. A key that does not parse lands
    // under the null UUID, where a second such key would replace the first.
    const auto read = [](const QJsonObject& object, QMap<QUuid, QString>& into) {
        for (auto value = object.begin(); value != object.end(); ++value)
            into.insert(parseUuid(value.key()).value_or(QUuid()), value->toString());
    };
    read(answer.value(u"phrases"_s).toObject(), contents.phrases);
    read(answer.value(u"memories"_s).toObject(), contents.memories);
    for (const QJsonValue& id : answer.value(u"voiceAssets"_s).toArray())
        contents.voiceAssets.append(id.toString());
    // The child lists assets in store order; sorting lets tests compare lists without depending on
    // it.
    contents.voiceAssets.sort();
    contents.pendingDeletes = answer.value(u"pendingDeletes"_s).toInt();
    return contents;
}

} // namespace velliper::test

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace velliper::test {

// What one installation holds: its custom phrases (id -> term) and memories (id -> subject), its
// voice asset ids, and the queued remote deletes of the signed-in user.
struct DeviceContents
{
    QMap<QUuid, QString> phrases;
    QMap<QUuid, QString> memories;
    QStringList voiceAssets; // sorted
    int pendingDeletes = 0;
};

// One installation of the program for the two-device tests: this test executable run as a child
// process ("sync_device") with a HOME and XDG folders of its own, so that its settings files,
// object store and voice assets are its own, as the program keeps them. It talks to the stand-in
// at `service` through its own network client, signs in over a keychain in memory, and edits,
// deletes and syncs as the dictionary and memory pages do. Each call sends one command and waits
// for its answer; a child that does not answer in time throws std::runtime_error.
//
// Used on the test's thread; the child ends with the object.
class SyncDevice
{
public:
    SyncDevice(const QString& home, const QUrl& service);
    ~SyncDevice();

    SyncDevice(const SyncDevice&) = delete;
    SyncDevice& operator=(const SyncDevice&) = delete;

    // The install id its requests carry.
    const QByteArray& installID() const { return m_installID; }

    void signIn(const QString& userID);
    bool sync();
    // Creates or edits, modified now.
    void putPhrase(const QUuid& id, const QString& text);
    void putMemory(const QUuid& id, const QString& subject);
    void addVoiceAsset(const QString& id, const QString& text);
    // Deletes here and hands the delete to data sync, as the pages do.
    void deletePhrase(const QUuid& id);
    void deleteMemory(const QUuid& id);
    DeviceContents contents();

private:
    QJsonObject send(QJsonObject command);

    std::unique_ptr<QProcess> m_process;
    QByteArray m_installID;
};

} // namespace velliper::test

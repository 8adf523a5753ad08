/*
 * Helpers for account tests: they build session values, search the case's home folder for a text
 * that may have leaked to disk, and prepare tests against a real keyring.
 */
#include "support/AccountTestSupport.h"

#include "foundation/Uuid.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>

using namespace Qt::StringLiterals;

namespace velliper::test {

AccountSessionValues sessionValues(const QString& userID, const QString& access,
                                   const QString& refresh, std::optional<QString> sessionID)
{
    AccountSessionValues values;
    values.userID = userID;
    values.sessionID = std::move(sessionID);
    values.accessToken = access;
    values.refreshToken = refresh;
    return values;
}

QStringList filesContaining(const QString& text)
{
    QStringList hits;
    // The base64 form searched for is that of the whole text by itself: "abc" is looked for as
    // "YWJj".
    const QByteArray needle = text.toUtf8();
    // Without QDir::Hidden, dot files and files in dot folders would be missed.
    QDirIterator it(currentHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        if (content.contains(needle) || content.contains(needle.toBase64()))
            hits.append(path);
    }
    return hits;
}

bool secretServiceReachable()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s);
}

AccountTokenKeychainStore::Names uniqueKeychainNames()
{
    AccountTokenKeychainStore::Names names;
    // Appends to the default service name; the other names keep their defaults.
    names.service += u".test-"_s + newUuidString(UuidCase::Lower);
    return names;
}

} // namespace velliper::test

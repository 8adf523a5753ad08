#pragma once

#include "app/ReleaseUpdateClient.h"
#include "support/StandInService.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace velliper::test {

// An Ed25519 key pair made for the test.
struct SigningKey
{
    SigningKey();
    ~SigningKey();
    QByteArray publicKey() const; // 32 raw bytes
    // Signature of the package's SHA-256 digest, as the release tooling makes it.
    QByteArray signPackage(const QByteArray& package) const;

private:
    void* m_key = nullptr; // EVP_PKEY
};

// A small real package ("velliper" at "<version>-42") and the feed that announces it on an https
// stand-in.
struct ReleaseFixture
{
    explicit ReleaseFixture(QString version = QStringLiteral("9.9.9"));

    // A package built at test time by dpkg-deb with these control fields.
    static QByteArray buildPackage(const QString& name, const QString& debianVersion);

    QJsonObject manifest() const { return manifest(version); }
    QJsonObject manifest(const QString& version) const;
    // Serves `manifest` as the feed and `package` under "downloads/<file>".
    void serve(const QJsonObject& feed, const QByteArray& body);
    ReleaseUpdateClient::Configuration clientConfiguration() const;
    ReleaseUpdateInfo info() const; // the update the default manifest announces
    // The same update describing `body` instead (size, digest and a valid signature).
    ReleaseUpdateInfo infoFor(const QByteArray& body) const;

    StandInService service {StandInServiceOptions {.tls = true}};
    SigningKey key;
    QString version;
    QByteArray package;
    QString fileName;
    QString updatesDirectory;
};

} // namespace velliper::test

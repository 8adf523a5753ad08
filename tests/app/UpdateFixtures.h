#pragma once

#include "app/MacReleaseUpdateClient.h"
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

// A small package and the feed that announces it on an https stand-in.
struct ReleaseFixture
{
    ReleaseFixture();

    QJsonObject manifest(const QString& version = QStringLiteral("9.9.9")) const;
    // Serves `manifest` as the feed and `package` under "downloads/<file>".
    void serve(const QJsonObject& feed, const QByteArray& body);
    MacReleaseUpdateClient::Configuration clientConfiguration() const;
    MacReleaseUpdateInfo info() const; // the update the default manifest announces

    StandInService service {StandInServiceOptions {.tls = true}};
    SigningKey key;
    QByteArray package;
    QString fileName = QStringLiteral("velliper_9.9.9_amd64.deb");
    QString updatesDirectory;
};

} // namespace velliper::test

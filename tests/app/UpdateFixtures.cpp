#include "UpdateFixtures.h"

#include "platform/HttpTransport.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velliper::test {

SigningKey::SigningKey()
{
    // The context names the algorithm, and keygen allocates the key because the pointer starts out
    // null. Each call returns 1 on success, and the || chain stops at the first failure, so a null
    // context never reaches the init call.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(context);
    m_key = key;
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
}

QByteArray SigningKey::publicKey() const
{
    // The length goes in as the buffer's capacity and comes back as the bytes written; a raw
    // Ed25519 public key is 32 bytes.
    QByteArray raw(32, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(m_key),
                                reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

QByteArray SigningKey::signPackage(const QByteArray& package) const
{
    // The signed message is the 32-byte SHA-256 digest, not the package itself, so a verifier has
    // to hash the package first and check the signature against that digest.
    const QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate digest for it. It also has no update and final steps, hence the single
    // EVP_DigestSign call.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(m_key));
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(digest.constData()),
                   size_t(digest.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

// Members are initialised in the order the header declares them, so version is ready before
// package and fileName use it. They read this->version because the parameter has been moved from.
// With "2.0" the package is version "2.0-42" and the file "velliper_2.0-42_all.deb".
ReleaseFixture::ReleaseFixture(QString version)
    : version(std::move(version))
    , package(buildPackage(u"velliper"_s, this->version + u"-42"_s))
    , fileName(u"velliper_"_s + this->version + u"-42_all.deb"_s)
    , updatesDirectory(QDir(currentHome()).filePath(u"updates"_s))
{ }

QByteArray ReleaseFixture::buildPackage(const QString& name, const QString& debianVersion)
{
    // The directory is deleted when this function returns, which is why the finished package is
    // handed back as bytes and not as a path.
    QTemporaryDir work(QDir(currentHome()).filePath(u"package-XXXXXX"_s));
    const QString root = work.filePath(u"root"_s);
    QDir().mkpath(root + u"/DEBIAN"_s);
    QFile control(root + u"/DEBIAN/control"_s);
    if (!control.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the control file");
    control.write(u"Package: %1\nVersion: %2\nArchitecture: all\n"
                  u"Maintainer: Tests <tests@velliper.example>\nDescription: test package\n"_s
                      .arg(name, debianVersion)
                      .toUtf8());
    // Closing flushes the buffered text to disk before dpkg-deb, a separate process, reads it.
    control.close();
    const QString output = work.filePath(u"out.deb"_s);
    QProcess builder;
    // --root-owner-group records root as the owner of the files without the test having to run as
    // root.
    builder.start(u"dpkg-deb"_s,
                  {u"--root-owner-group"_s, u"-Zgzip"_s, u"--build"_s, root, output});
    if (!builder.waitForFinished(60000) || builder.exitCode() != 0)
        throw std::runtime_error("dpkg-deb --build failed: "
                                 + builder.readAllStandardError().toStdString());
    QFile built(output);
    if (!built.open(QIODevice::ReadOnly))
        throw std::runtime_error("no package was built");
    return built.readAll();
}

// Only latest_version follows the argument; file name, size, digest and signature stay those of
// the fixture's package. manifest("0.9") on a "2.0" fixture thus announces 0.9 but still links to
// velliper_2.0-42_all.deb.
QJsonObject ReleaseFixture::manifest(const QString& version) const
{
    return QJsonObject {
        {u"latest_version"_s, version},
        {u"build"_s, 42},
        {u"download_page_url"_s, u"https://velliper.example/download"_s},
        {u"download_url"_s, service.baseUrl().toString() + u"downloads/"_s + fileName},
        {u"file_name"_s, fileName},
        {u"file_size"_s, package.size()},
        {u"sha256"_s,
         QString::fromLatin1(
             QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex())},
        {u"signature"_s, QString::fromLatin1(key.signPackage(package).toBase64())},
    };
}

// The body is independent of the feed, so a test can serve bytes that do not match the digest the
// feed announces.
void ReleaseFixture::serve(const QJsonObject& feed, const QByteArray& body)
{
    service.setRoute(u"GET"_s, u"api/releases/macos/latest"_s,
                     {.body = QJsonDocument(feed).toJson()});
    service.setRoute(u"GET"_s, u"downloads/"_s + fileName, {.body = body});
}

ReleaseUpdateClient::Configuration ReleaseFixture::clientConfiguration() const
{
    HttpSessionConfiguration session;
    session.additionalCaCertificatesFile = service.caCertificatePath();
    return {
        .apiBaseURL = service.baseUrl(),
        .session = makeHttpSession(session),
        .updatesDirectory = updatesDirectory,
        .signingPublicKey = key.publicKey(),
        .currentVersion = u"1.0.0"_s,
        .currentBuild = 1,
    };
}

ReleaseUpdateInfo ReleaseFixture::info() const
{
    return infoFor(package);
}

ReleaseUpdateInfo ReleaseFixture::infoFor(const QByteArray& body) const
{
    ReleaseUpdateInfo update;
    update.latestVersion = version;
    update.build = 42;
    update.downloadPageURL = QUrl(u"https://velliper.example/download"_s);
    update.downloadURL = QUrl(service.baseUrl().toString() + u"downloads/"_s + fileName);
    update.fileName = fileName;
    update.fileSize = body.size();
    update.sha256
        = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    // Raw signature bytes here, while the manifest carries them as base64 text.
    update.signature = key.signPackage(body);
    return update;
}

} // namespace velliper::test

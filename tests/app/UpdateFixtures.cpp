#include "UpdateFixtures.h"

#include "platform/HttpTransport.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>

#include <openssl/evp.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velliper::test {

SigningKey::SigningKey()
{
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
    QByteArray raw(32, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(m_key),
                                reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

QByteArray SigningKey::signPackage(const QByteArray& package) const
{
    const QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(m_key));
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(digest.constData()),
                   size_t(digest.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

ReleaseFixture::ReleaseFixture()
    : package(QByteArray("!<arch>\ndebian-binary   ").repeated(40))
    , updatesDirectory(QDir(currentHome()).filePath(u"updates"_s))
{ }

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

void ReleaseFixture::serve(const QJsonObject& feed, const QByteArray& body)
{
    service.setRoute(u"GET"_s, u"api/releases/macos/latest"_s,
                     {.body = QJsonDocument(feed).toJson()});
    service.setRoute(u"GET"_s, u"downloads/"_s + fileName, {.body = body});
}

MacReleaseUpdateClient::Configuration ReleaseFixture::clientConfiguration() const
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

MacReleaseUpdateInfo ReleaseFixture::info() const
{
    MacReleaseUpdateInfo update;
    const QJsonObject feed = manifest();
    update.latestVersion = feed.value(u"latest_version"_s).toString();
    update.build = 42;
    update.downloadPageURL = QUrl(feed.value(u"download_page_url"_s).toString());
    update.downloadURL = QUrl(feed.value(u"download_url"_s).toString());
    update.fileName = fileName;
    update.fileSize = package.size();
    update.sha256 = feed.value(u"sha256"_s).toString();
    update.signature = key.signPackage(package);
    return update;
}

} // namespace velliper::test

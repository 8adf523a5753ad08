/*
 * Asks the release feed for a newer version, then downloads its package and checks it before
 * giving it a final name. availableUpdate() yields the record that downloadPackage() takes. The
 * download stays under a temporary name until size, digest, signature and package identity have
 * all passed, and each refusal is an exception that lets the temporary file delete itself. The
 * configuration is not changed after construction; the one thing clients share is the default HTTP
 * session, which is guarded by a mutex.
 */
#include "app/ReleaseUpdateClient.h"

#include "app/DebianPackage.h"
#include "core/AppConfig.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "platform/Bundle.h"
#include "platform/HttpTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <mutex>
#include <openssl/evp.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Keeps the path in userInfo so that a handler can name the file. Here 513 goes with a folder or
// file that cannot be created or replaced, and 260 with a missing one.
Error fileError(qint64 code, const QString& path)
{
    Error error(QString::fromUtf16(kCocoaErrorDomain), code);
    error.userInfo.insert(u"NSFilePath"_s, path);
    return error;
}

bool isHttps(const QUrl& url)
{
    return url.scheme() == u"https"_s && !url.host().isEmpty();
}

std::shared_ptr<HttpTransport> defaultSession()
{
    // The weak pointer lets callers share one session while somebody holds it and frees it with
    // its last user; the next call then makes a new one. The lock keeps two threads from each
    // making their own.
    static std::mutex mutex;
    static std::weak_ptr<HttpTransport> shared;
    std::lock_guard lock(mutex);
    auto session = shared.lock();
    if (!session) {
        session = makeHttpSession({});
        shared = session;
    }
    return session;
}

} // namespace

// The enumerator's position is the error code, from InvalidPackageName as 0 to PackageMismatch as
// 7. Inserting or reordering cases therefore changes the codes that are reported.
ReleaseUpdateError::ReleaseUpdateError(Case which)
    // The domain is a stored name that diagnostics and telemetry already carry.
    : Error(u"MacReleaseUpdateError"_s, which, text(which))
    , m_case(which)
{ }

QString ReleaseUpdateError::text(Case which)
{
    switch (which) {
    case InvalidPackageName:
        return u"安装包名称无效"_s;
    case EmptyPackage:
        return u"安装包为空"_s;
    case FileSizeMismatch:
        return u"安装包大小不匹配"_s;
    case Sha256Mismatch:
        return u"安装包校验失败"_s;
    case InstallerOpenFailed:
        return u"安装器打开失败"_s;
    case InsecureURL:
        return u"更新地址不安全"_s;
    case SignatureInvalid:
        return u"安装包签名无效"_s;
    case PackageMismatch:
        return u"安装包版本不符"_s;
    }
    return {};
}

// The default configuration has no signing key. availableUpdate() works without one, but
// downloadPackage() would end in SignatureInvalid, so a caller that downloads passes a key, such
// as bundledPublicKey().
ReleaseUpdateClient::ReleaseUpdateClient()
    : ReleaseUpdateClient(Configuration {})
{ }

ReleaseUpdateClient::ReleaseUpdateClient(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

QByteArray ReleaseUpdateClient::bundledPublicKey()
{
    // Trimmed first because the strict decoder stops at any character outside base64, a trailing
    // line break included. Bad base64 and a wrong length both give the same empty result as an
    // absent key.
    const QString text = Bundle::infoString(QString::fromUtf16(kPublicKeyInfoKey)).trimmed();
    auto decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32 ? decoded.decoded : QByteArray();
}

std::shared_ptr<HttpTransport> ReleaseUpdateClient::session() const
{
    return m_configuration.session ? m_configuration.session : defaultSession();
}

std::optional<ReleaseUpdateInfo> ReleaseUpdateClient::availableUpdate(std::stop_token stop) const
{
    const QUrl base = m_configuration.apiBaseURL.isEmpty() ? AppConfig::apiBaseURL()
                                                           : m_configuration.apiBaseURL;
    HttpRequest request(urlByAppendingPath(base, u"api/releases/macos/latest"_s));
    request.timeoutInterval = kFeedTimeout;
    if (!isHttps(request.url))
        throw ReleaseUpdateError(ReleaseUpdateError::InsecureURL);
    const HttpResult result = session()->send(request, {kFeedTimeout}, stop);
    // The address the answer came from is checked as well as the one asked for, and before the
    // body is parsed. The status comes next, so an error page is reported as a bad response and
    // not as broken JSON.
    if (!isHttps(result.response.url))
        throw ReleaseUpdateError(ReleaseUpdateError::InsecureURL);
    if (!result.response.isSuccess())
        throw URLError(URLErrorCode::badServerResponse);
    const ReleaseManifest manifest = ReleaseManifest::decode(result.body);
    const ReleaseManifest::Release running = runningRelease();
    if (!manifest.isNewerThan(running.version, running.build))
        return std::nullopt;
    return manifest.updateInfo();
}

QString ReleaseUpdateClient::downloadPackage(const ReleaseUpdateInfo& info,
                                             std::stop_token stop) const
{
    if (!isHttps(info.downloadURL))
        throw ReleaseUpdateError(ReleaseUpdateError::InsecureURL);
    // Without a size the transfer could not be bounded.
    if (info.fileSize < 1)
        throw ReleaseUpdateError(ReleaseUpdateError::FileSizeMismatch);
    const QString directory = updatesDirectory();

    // Downloaded beside its target, so that the move is a rename; removed on every refusal.
    QTemporaryFile download(QDir(directory).filePath(u".download-XXXXXX"_s));
    // open() creates the file under a unique name. Just that name is needed afterwards, so the
    // handle is closed and the transport writes to the path; the object still owns the file and
    // removes it when an exception leaves this method.
    if (!download.open())
        throw fileError(513, directory);
    download.close();

    HttpRequest request(info.downloadURL);
    request.timeoutInterval = kDownloadTimeout;
    HttpSendOptions options;
    options.bodyFile = download.fileName();
    options.maximumBodyBytes = info.fileSize;
    HttpResult result;
    try {
        result = session()->send(request, options, stop);
    } catch (const URLError& error) {
        // Passing the limit means the package is larger than announced, so it is reported like the
        // too-short file found further down. Other transport errors go on unchanged.
        if (error.code() == kURLErrorDataLengthExceedsMaximum)
            throw ReleaseUpdateError(ReleaseUpdateError::FileSizeMismatch);
        throw;
    }
    if (!isHttps(result.response.url))
        throw ReleaseUpdateError(ReleaseUpdateError::InsecureURL);
    if (!result.response.isSuccess())
        throw URLError(URLErrorCode::badServerResponse);

    if (!info.fileName.endsWith(u".deb"_s))
        throw ReleaseUpdateError(ReleaseUpdateError::InvalidPackageName);
    // The feed's name becomes the last part of the target path, so it must not lead out of the
    // updates folder: "../a.deb" is refused here although it ends in ".deb".
    if (info.fileName.contains(u'/') || QFileInfo(info.fileName).fileName() != info.fileName
        || !paths::isSafePathComponent(info.fileName))
        throw ReleaseUpdateError(ReleaseUpdateError::InvalidPackageName);

    const QFileInfo downloaded(download.fileName());
    if (!downloaded.exists())
        throw fileError(260, download.fileName());
    const qint64 size = downloaded.size();
    if (size <= 0)
        throw ReleaseUpdateError(ReleaseUpdateError::EmptyPackage);
    if (info.fileSize != size)
        throw ReleaseUpdateError(ReleaseUpdateError::FileSizeMismatch);

    const QString digest = sha256Hex(download.fileName());
    if (info.sha256.compare(digest, Qt::CaseInsensitive) != 0)
        throw ReleaseUpdateError(ReleaseUpdateError::Sha256Mismatch);
    // The signed message is the 32 raw digest bytes, not their 64 hex digits and not the package
    // itself. It is built from the digest computed here, so the signature is tied to the bytes on
    // disk.
    if (!verifyEd25519(m_configuration.signingPublicKey, QByteArray::fromHex(digest.toLatin1()),
                       info.signature))
        throw ReleaseUpdateError(ReleaseUpdateError::SignatureInvalid);
    // The signature binds the bytes only: an older signed package offered as this release must
    // not be installed over a newer application.
    checkIdentity(download.fileName(), info, stop);

    const QString target = QDir(directory).filePath(info.fileName);
    // QFile's rename does not overwrite, so an earlier file of this name has to go first. This
    // happens after all the checks, so a refused package leaves the earlier download in place.
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw fileError(513, target);
    // The path is kept because, with automatic removal switched off, a failed rename has to delete
    // the download by hand.
    const QString downloadPath = download.fileName();
    download.setAutoRemove(false); // after the rename the name would be the target's
    if (!download.rename(target)) {
        QFile::remove(downloadPath);
        throw fileError(513, target);
    }
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

QString ReleaseUpdateClient::packageVersion(const QString& version, qint64 build)
{
    // "v1.4.0" with build 57 gives "1.4.0-57".
    return ReleaseManifest::withoutV(version) + u'-' + QString::number(build);
}

ReleaseManifest::Release ReleaseUpdateClient::runningRelease() const
{
    // Setting either value turns off the information dictionary for both: a configured build 12
    // with no version gives "0" and 12, never a mix of the two sources.
    if (m_configuration.currentVersion || m_configuration.currentBuild)
        return {m_configuration.currentVersion.value_or(u"0"_s),
                m_configuration.currentBuild.value_or(0)};
    return ReleaseManifest::runningRelease();
}

void ReleaseUpdateClient::checkIdentity(const QString& path, const ReleaseUpdateInfo& info,
                                        std::stop_token stop) const
{
    const auto identity = DebianPackage::readIdentity(path, kControlReadTimeout, stop);
    const QString announced = packageVersion(info.latestVersion, info.build);
    const ReleaseManifest::Release release = runningRelease();
    const QString running = packageVersion(release.version, release.build);
    // The missing identity is tested first because the later terms dereference it. With 1.4.0-57
    // announced and 1.4.0-56 running, a package marked 1.4.0-57 passes and one marked 1.3.9-80
    // fails as not the announced one. If 1.4.0-57 were already running, the last term would refuse
    // it, since equal is not newer.
    if (!identity || identity->name != QString::fromUtf16(kPackageName)
        || DebianPackage::compareVersions(identity->version, announced) != 0
        || DebianPackage::compareVersions(identity->version, running) <= 0) {
        qCWarning(lcUpdate()).noquote()
            << u"[Update] package.refused name=%1 version=%2 announced=%3 running=%4"_s.arg(
                   identity ? identity->name : u"?"_s, identity ? identity->version : u"?"_s,
                   announced, running);
        throw ReleaseUpdateError(ReleaseUpdateError::PackageMismatch);
    }
}

QString ReleaseUpdateClient::updatesDirectory() const
{
    QString directory = m_configuration.updatesDirectory;
    if (directory.isEmpty()) {
        QString caches = paths::cachesDirectory();
        // Without a caches folder the updates go into a folder of the application's own below the
        // temporary directory, which other programs use too.
        if (caches.isEmpty())
            caches = QDir(paths::temporaryDirectory()).filePath(u"桥岚输入法"_s);
        directory = QDir(caches).filePath(u"Updates"_s);
    }
    // Runs on each call, so a folder deleted in the meantime is made again before the next
    // download.
    if (!paths::ensurePrivateDirectory(directory))
        throw fileError(513, directory);
    return directory;
}

QString ReleaseUpdateClient::sha256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(file.error() == QFileDevice::OpenError && !file.exists() ? 260 : 257, path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw Error(u"OpenSSL"_s, 1);
    // Left uninitialised because each read overwrites it and just the bytes read are hashed. A
    // file of 2.5 MiB takes three reads, and a fourth that returns 0 ends the loop.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            throw fileError(256, path);
        if (read == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.constData(), size_t(read));
    }
    // The buffer has room for OpenSSL's longest digest; length tells how much was filled, 32 bytes
    // for SHA-256, which become 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

bool ReleaseUpdateClient::verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                                        const QByteArray& signature)
{
    // An empty key or signature, as an unset configuration or an unsigned feed gives, ends here as
    // false before OpenSSL is called.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // No digest type is passed because Ed25519 does its own hashing. For the same reason the
    // message goes to EVP_DigestVerify() in one call and not in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and can be negative on an error, so it is
    // compared with 1 and not used as a truth value.
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               size_t(signature.size()),
               reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
        == 1;
}

} // namespace velliper

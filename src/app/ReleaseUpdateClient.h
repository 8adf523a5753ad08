#pragma once

#include "app/ReleaseManifest.h"
#include "foundation/Duration.h"
#include "foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stop_token>

namespace velliper {

class HttpTransport;

// The updater's own errors; each carries the text the user sees.
class ReleaseUpdateError : public Error
{
public:
    enum Case {
        InvalidPackageName, // "安装包名称无效"
        EmptyPackage, // "安装包为空"
        FileSizeMismatch, // "安装包大小不匹配"
        Sha256Mismatch, // "安装包校验失败"
        InstallerOpenFailed, // "安装器打开失败"
        InsecureURL, // "更新地址不安全": the feed or the package came over plain http
        SignatureInvalid, // "安装包签名无效"
        // "安装包版本不符": the package's own name and version are not the announced release's,
        // or not newer than the running application
        PackageMismatch,
    };
    explicit ReleaseUpdateError(Case which);
    Case which() const { return m_case; }

    static QString text(Case which);

private:
    Case m_case;
};

// The self-updater's network and file work: the release feed, the package download and its
// checks. Requests go through a session of their own (no service headers, no authorisation, no
// route choice), only over https.
//
// Every operation blocks its caller (await it through background()) and is safe from any
// thread; failures are thrown: transport errors as URLError, a status outside 200-299 as
// URLError badServerResponse, decoding errors as JsonDecodingError, the package checks as
// ReleaseUpdateError, file errors as Error (NSCocoaErrorDomain).
class ReleaseUpdateClient
{
public:
    struct Configuration
    {
        QUrl apiBaseURL {}; // AppConfig::apiBaseURL() when empty
        std::shared_ptr<HttpTransport> session {}; // a session of the updater's own when null
        QString updatesDirectory {}; // "<caches>/Updates" when empty
        // Raw 32-byte Ed25519 public key that signs packages; empty: packages cannot be
        // verified, so none is installed (the flow opens the download page instead).
        QByteArray signingPublicKey;
        // The running application; read from the information dictionary when absent.
        std::optional<QString> currentVersion {};
        std::optional<qint64> currentBuild {};
    };

    ReleaseUpdateClient();
    explicit ReleaseUpdateClient(Configuration configuration);

    // The Info.json key holding the base64 public key.
    static constexpr char16_t kPublicKeyInfoKey[] = u"UPDATE_SIGNING_PUBLIC_KEY";
    // The key from the information dictionary (empty when absent or not 32 bytes of base64).
    static QByteArray bundledPublicKey();

    // The newer release the feed names, or nothing when the feed's is not newer.
    std::optional<ReleaseUpdateInfo> availableUpdate(std::stop_token stop = {}) const;

    // Downloads the package and checks, in this order: https, an announced size of at least 1,
    // the transfer (stopped as soon as it passes the announced size), the status, the name
    // (".deb", no folder part), a size above 0, the announced size, the digest, the signature,
    // and the package's own control fields: "Package" kPackageName and "Version" the announced
    // "<version>-<build>", newer than the running "<version>-<build>" in the package tools'
    // order. Then moves it into the updates folder (replacing a file of the same name) and
    // returns its path. A package that fails a check is deleted at once.
    QString downloadPackage(const ReleaseUpdateInfo& info, std::stop_token stop = {}) const;

    // The name this application's packages carry.
    static constexpr char16_t kPackageName[] = u"velliper";
    // The package version a release's version and build are packaged as: "<version>-<build>",
    // the version without the v/V the feed may put around it.
    static QString packageVersion(const QString& version, qint64 build);

    bool canVerifyPackages() const { return m_configuration.signingPublicKey.size() == 32; }

    // The folder (created when missing).
    QString updatesDirectory() const;

    // SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB chunks.
    static QString sha256Hex(const QString& path);
    // Whether `signature` is `publicKey`'s Ed25519 signature of `message`.
    static bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                              const QByteArray& signature);

    static constexpr Seconds kFeedTimeout {8.0};
    static constexpr Seconds kDownloadTimeout {120.0};
    static constexpr Seconds kControlReadTimeout {30.0};

private:
    std::shared_ptr<HttpTransport> session() const;
    // The configured running application, else the information dictionary's.
    ReleaseManifest::Release runningRelease() const;
    // Throws PackageMismatch unless the package's control fields name the announced release and
    // it is newer than the running application.
    void checkIdentity(const QString& path, const ReleaseUpdateInfo& info,
                       std::stop_token stop) const;

    Configuration m_configuration;
};

} // namespace velliper

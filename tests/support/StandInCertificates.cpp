/*
 * Makes a CA and a server certificate signed by it, and writes them with the server's key as PEM
 * files. Keys and certificates are held by owning pointers, so a failure at one step throws and
 * releases what was made before it. The CA has to be finished first, because the server
 * certificate copies its name and key identifier and is signed with its key. The CA's key stays in
 * memory and is gone when generation returns, so nothing more can be signed with it.
 */
#include "support/StandInCertificates.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <string>

namespace velliper::test {

namespace {

// One deleter serves each OpenSSL type held here: unique_ptr picks the overload by its pointer
// type.
struct OpenSslFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using Certificate = std::unique_ptr<X509, OpenSslFree>;

// ERR_get_error() takes the oldest entry off this thread's OpenSSL error queue, so the reason
// given is the first one still waiting there.
[[noreturn]] void fail(const char* what)
{
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error(std::string("stand-in certificate: ") + what + ": " + reason);
}

Key newKey()
{
    // P-256 keys are made in microseconds, unlike RSA, and every client here accepts them.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        fail("key generation");
    return Key(key);
}

// The context lets OpenSSL compute values such as "hash" and "keyid:always" from the subject's and
// issuer's keys, so the public key must be set before this is called. X509_add_ext() stores a
// copy, which is why the extension is freed on success and failure alike.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        fail(value);
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    if (!added)
        fail("add extension");
}

// With a null `issuer` the certificate is self-signed, and `issuerKey` must then be the private
// half of `key` itself.
Certificate newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey)
{
    Certificate cert(X509_new());
    if (!cert)
        fail("X509_new");
    X509_set_version(cert.get(), X509_VERSION_3);

    // At most 63 random bits give a positive number that fits in eight bytes.
    std::unique_ptr<BIGNUM, OpenSslFree> serial(BN_new());
    if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        fail("serial number");
    // An hour of slack for clocks that disagree; a week is longer than any test run.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Velliper stand-in"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // For a self-signed certificate the issuer name is read from the certificate itself, so the
    // subject entries above must be in place by now.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    } else {
        // A path length of 0 lets this CA sign end certificates but no further CAs.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }

    // The signature covers the fields and extensions set above; changing one afterwards would make
    // it invalid.
    if (!X509_sign(cert.get(), issuerKey, EVP_sha256()))
        fail("signing");
    return cert;
}

// `write` gets a memory BIO and returns zero on failure. The bytes belong to the BIO, so they are
// copied into the result before it is freed.
template<typename Write>
QByteArray toPem(Write write)
{
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get()))
        fail("PEM encoding");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// Permissions are narrowed to the owner before the contents are written, so a key isn't readable
// by others in between. An existing file of that name is overwritten.
QString writePrivateFile(const QString& folder, const QString& name, const QByteArray& contents)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(contents) != contents.size())
        throw std::runtime_error("stand-in certificate: cannot write " + path.toStdString());
    return path;
}

} // namespace

StandInCertificates generateStandInCertificates(const QString& folder)
{
    const Key caKey = newKey();
    const Certificate ca
        = newCertificate(caKey.get(), "Velliper stand-in CA", nullptr, caKey.get());
    const Key serverKey = newKey();
    const Certificate server = newCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());

    StandInCertificates files;
    files.caCertificatePath
        = writePrivateFile(folder, QStringLiteral("ca.pem"),
                           toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); }));
    files.certificatePath
        = writePrivateFile(folder, QStringLiteral("server.pem"),
                           toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }));
    // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without
    // a prompt.
    files.privateKeyPath
        = writePrivateFile(folder, QStringLiteral("server-key.pem"), toPem([&](BIO* bio) {
                               return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr,
                                                               nullptr, 0, nullptr, nullptr);
                           }));
    return files;
}

} // namespace velliper::test

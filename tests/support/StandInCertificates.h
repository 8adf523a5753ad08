#pragma once

#include <QString>

namespace velliper::test {

// A throw-away CA and a server certificate it signed for "127.0.0.1" and "localhost", as PEM
// files in a folder the caller owns.
struct StandInCertificates
{
    QString caCertificatePath;
    QString certificatePath;
    QString privateKeyPath;
};

// Throws std::runtime_error when OpenSSL fails or a file cannot be written.
StandInCertificates generateStandInCertificates(const QString& folder);

} // namespace velliper::test

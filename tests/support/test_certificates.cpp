/*
 * Generates an EC test CA and three server identities with OpenSSL, the first time the singleton
 * is asked for. Each identity is turned into Qt certificate and key objects and written as PEM
 * files into a temporary folder the singleton owns. `issue` builds each X.509 v3 certificate, and
 * `addExtension` attaches its extensions in a context naming the signer. `save` serialises through
 * memory BIOs, reloads the PEM into Qt, and writes the files. Any OpenSSL or file failure ends the
 * whole process through `check`; the two configuration methods then build Qt TLS settings from the
 * stored pairs.
 */
#include "support/test_certificates.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

namespace veltrano::test {

namespace {

// One overload per OpenSSL type, so each unique_ptr frees its object with the matching free
// function.
struct OpenSslFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(X509 *certificate) const { X509_free(certificate); }
    void operator()(BIO *bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION *extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using Certificate = std::unique_ptr<X509, OpenSslFree>;

// These helpers have no error return, so a failure aborts the process and names the step that
// failed.
void check(bool ok, const char *what)
{
    if (!ok)
        qFatal("test certificates: %s failed", what);
}

Key newKey()
{
    // The result is null when generation fails, which `check` turns into an abort.
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    // A context without a config database. Giving it issuer and subject lets the "hash" and
    // "keyid" values find their keys; for a self-signed certificate both are the certificate
    // itself.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    // `value` is parsed as OpenSSL configuration text, such as "critical,CA:TRUE".
    std::unique_ptr<X509_EXTENSION, OpenSslFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension != nullptr, value);
    // An index of -1 appends the extension after any already present.
    check(X509_add_ext(certificate, extension.get(), -1) == 1, "X509_add_ext");
}

struct Subject {
    const char *commonName;
    const char *altNames; // nullptr for the CA
};

// Issues a certificate for `key`; `issuer` null means self-signed.
Certificate issue(EVP_PKEY *key, const Subject &subject, X509 *issuer, EVP_PKEY *issuerKey)
{
    Certificate certificate(X509_new());
    X509 *c = certificate.get();
    check(c != nullptr, "X509_new");
    check(X509_set_version(c, X509_VERSION_3) == 1, "X509_set_version");
    std::uint64_t serial = 0;
    // Fills the 64-bit serial with random bytes; the shift right by one keeps it within 63 bits.
    check(RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof serial) == 1, "RAND_bytes");
    check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), serial >> 1) == 1, "serial");
    // Valid from 3600 s before now until 172,800 s (two days) after now.
    check(X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(c), 2 * 24 * 3600) != nullptr, "notAfter");
    check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
    X509_NAME *name = X509_get_subject_name(c);
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char *>("Veltrano tests"), -1, -1, 0) == 1,
          "O");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char *>(subject.commonName), -1, -1, 0) == 1,
          "CN");
    // A certificate with no issuer names itself as issuer, which makes it self-signed.
    check(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");

    X509 *signer = issuer ? issuer : c;
    // A null alt-name list is what marks the CA. Only leaf certificates get serverAuth and subject
    // alternative names.
    const bool isCa = subject.altNames == nullptr;
    addExtension(c, signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(c, signer, NID_key_usage, isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(c, signer, NID_subject_key_identifier, "hash");
    // With "always", OpenSSL fails rather than leaving out the key id when it cannot find the
    // signer's identifier.
    addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (!isCa) {
        addExtension(c, signer, NID_ext_key_usage, "serverAuth");
        addExtension(c, signer, NID_subject_alt_name, subject.altNames);
    }
    // The issuer's key signs when there is one; otherwise the certificate's own key does.
    check(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // QByteArray copies the bytes, so the result stays valid after the BIO is freed.
    return QByteArray(data, size);
}

QByteArray certificatePem(X509 *certificate)
{
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    return drain(bio.get());
}

QByteArray keyPem(EVP_PKEY *key)
{
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new(BIO_s_mem()));
    // The null cipher and passphrase leave the written private key unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return drain(bio.get());
}

void writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    // A short write counts as a failure just like a failed open.
    check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "writing a PEM file");
    file.setPermissions(permissions);
}

TestCertificates::Pair save(const QString &folder, const QString &name, X509 *certificate, EVP_PKEY *key)
{
    TestCertificates::Pair pair;
    const QByteArray certificateBytes = certificatePem(certificate);
    const QByteArray keyBytes = keyPem(key);
    // Reloading the PEM into Qt and checking for null catches output Qt cannot parse before any
    // file is written.
    pair.certificate = QSslCertificate(certificateBytes, QSsl::Pem);
    pair.key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    check(!pair.certificate.isNull() && !pair.key.isNull(), "loading the PEM into Qt");
    // Paths take the form "<folder>/<name>-cert.pem" and "<folder>/<name>-key.pem".
    pair.certificatePath = folder + QLatin1Char('/') + name + QStringLiteral("-cert.pem");
    pair.keyPath = folder + QLatin1Char('/') + name + QStringLiteral("-key.pem");
    writeFile(pair.certificatePath, certificateBytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The key file is readable and writable only by its owner, while the certificate file is also
    // readable by group and others.
    writeFile(pair.keyPath, keyBytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return pair;
}

} // namespace

const TestCertificates &TestCertificates::instance()
{
    // A function-local static, built on first call and destroyed at exit; destruction frees
    // `_folder`, and its QTemporaryDir removes the folder.
    static const TestCertificates certificates;
    return certificates;
}

// The folder is created first because every `save` below writes into it.
TestCertificates::TestCertificates() : _folder(std::make_unique<QTemporaryDir>())
{
    check(_folder->isValid(), "creating the certificate folder");
    const QString folder = _folder->path();
    // Shared by the Trusted and Untrusted identities, so those two differ only in who signed them.
    constexpr const char *localNames = "DNS:localhost,DNS:imap.yahoo.test,IP:127.0.0.1,IP:127.0.0.2";

    const Key caKey = newKey();
    const Certificate ca = issue(caKey.get(), {"Veltrano Test CA", nullptr}, nullptr, nullptr);
    _ca = save(folder, QStringLiteral("ca"), ca.get(), caKey.get());

    const Key trustedKey = newKey();
    const Certificate trusted = issue(trustedKey.get(), {"localhost", localNames}, ca.get(), caKey.get());
    _identities[Identity::Trusted] = save(folder, QStringLiteral("server"), trusted.get(), trustedKey.get());

    const Key untrustedKey = newKey();
    // Self-signed, so a client built by clientConfiguration rejects it even though the names
    // match.
    const Certificate untrusted = issue(untrustedKey.get(), {"localhost", localNames}, nullptr, nullptr);
    _identities[Identity::Untrusted] =
        save(folder, QStringLiteral("untrusted"), untrusted.get(), untrustedKey.get());

    const Key wrongKey = newKey();
    // Signed by the trusted CA, but its only name is wrong-host.invalid, so verification against
    // localhost fails on the name.
    const Certificate wrong =
        issue(wrongKey.get(), {"wrong-host.invalid", "DNS:wrong-host.invalid"}, ca.get(), caKey.get());
    _identities[Identity::WrongHost] = save(folder, QStringLiteral("wrong-host"), wrong.get(), wrongKey.get());
}

TestCertificates::~TestCertificates() = default;

QSslConfiguration TestCertificates::serverConfiguration(Identity which) const
{
    // `identity` uses map::at, which throws std::out_of_range for an Identity with no entry.
    const Pair &pair = identity(which);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(pair.certificate);
    configuration.setPrivateKey(pair.key);
    // VerifyNone means the server never asks its clients for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QSslConfiguration TestCertificates::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Setting the list also stops Qt from loading the system's roots on demand.
    configuration.setCaCertificates({_ca.certificate});
    // VerifyPeer makes the handshake fail when the chain does not lead to the test CA or the name
    // does not match.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

} // namespace veltrano::test

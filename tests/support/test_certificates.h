#pragma once
// Certificates for TLS tests, generated once per test executable on first
// use (EC P-256, valid from an hour ago for two days) and cached:
//
//   ca()            a test CA; clientConfiguration() trusts it and nothing else
//   Trusted         signed by the CA for localhost, imap.yahoo.test (see
//                   host_alias_proxy.h), 127.0.0.1 and 127.0.0.2
//   Untrusted       self-signed for the same names (fails: not trusted)
//   WrongHost       signed by the CA for wrong-host.invalid only (fails: name)
//
// Each identity is also written as PEM files (certificate, unencrypted
// PKCS#8 key) in a private temporary folder, for outside servers such as
// Dovecot (`ssl_cert = <PATH`) or aiosmtpd; the folder is removed at exit.
//
//     const auto &certs = test::TestCertificates::instance();
//     QSslServer server;  server.setSslConfiguration(certs.serverConfiguration());
//     net::LineSocket socket(certs.clientConfiguration());

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <map>
#include <memory>

class QTemporaryDir;

namespace veltrano::test {

class TestCertificates {
public:
    enum class Identity { Trusted, Untrusted, WrongHost };

    struct Pair {
        QSslCertificate certificate;
        QSslKey key;
        QString certificatePath; // PEM
        QString keyPath;         // PEM, PKCS#8, no passphrase
    };

    // Generates on first call (thread-safe); aborts the test run if OpenSSL fails.
    static const TestCertificates &instance();

    const QSslCertificate &ca() const { return _ca.certificate; }
    QString caPath() const { return _ca.certificatePath; }
    const Pair &identity(Identity which) const { return _identities.at(which); }

    // A server presenting `which`; it asks no certificate of its clients.
    QSslConfiguration serverConfiguration(Identity which = Identity::Trusted) const;
    // A client that trusts only the test CA and verifies the peer.
    QSslConfiguration clientConfiguration() const;

    ~TestCertificates();
    TestCertificates(const TestCertificates &) = delete;
    TestCertificates &operator=(const TestCertificates &) = delete;

private:
    TestCertificates();

    std::unique_ptr<QTemporaryDir> _folder;
    Pair _ca;
    std::map<Identity, Pair> _identities;
};

} // namespace veltrano::test

/*
 * Starts the loopback IMAP and SMTP test servers with one user and a random password, and builds
 * the client account that reaches them over implicit TLS. The password member is declared before
 * both servers, so it is set before their options are built from it. The test CA is made trusted
 * for this process alone, and the account is stored through the account vault.
 */
#include "demo_rig.h"

#include "core/encoding.h"
#include "data/vaults/account_vault.h"
#include "platform/random_source.h"
#include "support/test_certificates.h"

#include <QSslConfiguration>

namespace veltrano::demo {

namespace {

// The 18 random bytes give 24 base64url characters with no padding.
QString freshPassword() { return encoding::base64UrlEncode(RandomSource::secure().bytes(18)); }

test::DovecotServer::Options imapOptions(const QString &password)
{
    test::DovecotServer::Options options;
    options.users = {{QString::fromUtf16(DemoRig::kUser), password}};
    return options;
}

test::SmtpServer::Options smtpOptions(const QString &password)
{
    test::SmtpServer::Options options;
    options.mechanisms = {QStringLiteral("PLAIN"), QStringLiteral("LOGIN")};
    options.users = {{QString::fromUtf16(DemoRig::kUser), password}};
    // With no tokens, the demo user signs in only by password, through PLAIN or LOGIN.
    options.tokens = {};
    return options;
}

} // namespace

bool DemoRig::isInstalled() { return test::DovecotServer::isInstalled() && test::SmtpServer::isInstalled(); }

DemoRig::DemoRig() : _password(freshPassword()), _imap(imapOptions(_password)), _smtp(smtpOptions(_password)) {}

ClientAccount DemoRig::account() const
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("demo");
    f.email = QString::fromUtf16(kAddress);
    f.name = QStringLiteral("Alice Martin");
    f.username = QString::fromUtf16(kUser);
    f.password = _password;
    f.imapHost = _imap.host();
    f.imapPort = _imap.implicitTlsPort();
    f.smtpHost = _smtp.host();
    f.smtpPort = _smtp.implicitTlsPort();
    return ClientAccount(f);
}

void DemoRig::trustCertificates()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The test CA is added to the system authorities, not swapped in for them.
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() << test::TestCertificates::instance().ca());
    QSslConfiguration::setDefaultConfiguration(tls);
}

QCoro::Task<void> DemoRig::writeAccount(SecureStore &store, ClientAccount account)
{
    // The vault is a local of the coroutine, so it lives until the write completes. The list
    // written holds this one account.
    const AccountVault vault(store);
    auto writing = vault.write({std::move(account)});
    co_await std::move(writing);
}

} // namespace veltrano::demo

#pragma once
// The demo's servers on loopback: the Dovecot test rig with the demo user
// and the SMTP test server, both signing in with a password made for this
// run, and the account that reaches them (implicit TLS). Both servers stop
// with this object, and with the process if it dies.

#include "domain/client_account.h"
#include "support/dovecot_server.h"
#include "support/smtp_server.h"

#include <QCoroTask>
#include <QString>

namespace veltrano {
class SecureStore;
}

namespace veltrano::demo {

class DemoRig {
public:
    static constexpr char16_t kUser[] = u"alice";
    static constexpr char16_t kAddress[] = u"alice@example.org";

    // Whether Dovecot and the SMTP server's Python module are installed.
    static bool isInstalled();

    // Starts both servers; throws std::runtime_error when one does not come up.
    DemoRig();

    test::DovecotServer &imap() { return _imap; }
    ClientAccount account() const;

    // The servers present certificates of the rigs' own test CA. This adds
    // that CA to the system's authorities in QSslConfiguration's default
    // configuration, which every connection of this process starts from;
    // nothing outside the process trusts it.
    static void trustCertificates();

    // Stores `account` as the whole account list, through the account vault
    // in `store`.
    static QCoro::Task<void> writeAccount(SecureStore &store, ClientAccount account);

private:
    QString _password;
    test::DovecotServer _imap;
    test::SmtpServer _smtp;
};

} // namespace veltrano::demo

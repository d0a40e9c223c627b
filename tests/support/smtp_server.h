#pragma once
// A throwaway SMTP submission server for tests: Debian's aiosmtpd run by
// /usr/bin/python3 (smtp_server.py beside this file), one instance per
// object, with a STARTTLS listener (which requires TLS before AUTH and MAIL)
// and an implicit-TLS listener on free ports, presenting the shared test
// CA's certificate for localhost, 127.0.0.1 and 127.0.0.2 (TestCertificates).
//
// AUTH PLAIN, LOGIN, XOAUTH2 and OAUTHBEARER (or the subset in the options)
// are checked against the test users' passwords and bearer tokens; a refused
// XOAUTH2 or OAUTHBEARER gets the error challenge a real server sends, and
// the client's answer to it is recorded. Every accepted message is recorded
// with its envelope and its bytes (dot-stuffing undone) before the server
// confirms it, so a test reads it right after the client's send returns.
//
// Addresses that make a step fail on purpose: a sender "refuse-mail@..."
// (550 to MAIL), a recipient "refuse-rcpt@..." (550 to RCPT),
// "refuse-data@..." (554 after the data), "stall-data@..." (no reply
// after the data) and "slow-data@..." (the final reply after
// Options::slowDataSeconds).
//
// The server exits when the test process closes its standard input, also
// when the test process dies.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>

namespace veltrano::test {

class SmtpServer {
public:
    struct Options {
        QString address = QStringLiteral("127.0.0.1");
        QStringList mechanisms = {QStringLiteral("PLAIN"), QStringLiteral("LOGIN"), QStringLiteral("XOAUTH2"),
                                  QStringLiteral("OAUTHBEARER")};
        QList<std::pair<QString, QString>> users = {{QStringLiteral("alice"), QStringLiteral("secret")}};
        QList<std::pair<QString, QString>> tokens = {{QStringLiteral("alice"), QStringLiteral("token-alice")}};
        double slowDataSeconds = 1.0;
    };

    struct Message {
        QString mailFrom;
        QStringList mailOptions; // upper-cased, e.g. "BODY=8BITMIME"
        QStringList rcptTos;
        QStringList rcptOptions;
        bool tls = false;
        QString user; // the signed-in user, empty without AUTH
        QByteArray bytes;
    };

    struct AuthAttempt {
        QString mechanism;
        QString user;
        bool success = false;
        // Whether the response came on the AUTH line (unknown for PLAIN and
        // LOGIN, which aiosmtpd handles itself).
        std::optional<bool> initialResponse;
        // Base64 of the client's answer to the error challenge of a refused
        // bearer sign-in (for OAUTHBEARER it must be "AQ==").
        std::optional<QString> errorAnswer;
    };

    // Whether /usr/bin/python3 can import aiosmtpd (tests skip otherwise).
    static bool isInstalled();

    // Starts the server and waits until both listeners accept; throws
    // std::runtime_error with the server's output when it does not come up.
    explicit SmtpServer(Options options);
    SmtpServer() : SmtpServer(Options{}) {}
    ~SmtpServer();
    SmtpServer(const SmtpServer &) = delete;
    SmtpServer &operator=(const SmtpServer &) = delete;

    const QString &host() const { return _options.address; }
    quint16 startTlsPort() const { return _startTlsPort; }
    quint16 implicitTlsPort() const { return _implicitTlsPort; }
    // Client TLS settings that trust this server's certificate.
    QSslConfiguration clientTls() const;

    // What the server recorded so far, oldest first.
    QList<Message> messages() const;
    QList<AuthAttempt> authAttempts() const;
    // Forgets every record (between tests sharing one server).
    void clearRecords();
    // The server's own output (warnings, tracebacks), for failure messages.
    QString log();

private:
    Options _options;
    QTemporaryDir _dir;
    QProcess _process;
    QByteArray _output;
    quint16 _startTlsPort = 0;
    quint16 _implicitTlsPort = 0;
};

} // namespace veltrano::test

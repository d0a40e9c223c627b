#pragma once
// A throwaway Dovecot for tests and benchmarks: one instance per object,
// everything under a temp folder, an implicit-TLS and a STARTTLS listener on
// free ports, the shared test CA's certificate for localhost, 127.0.0.1 and
// 127.0.0.2 (TestCertificates),
// users with passwords, the special-use folders Drafts, Sent, Trash, Junk
// and Archive, and optionally XOAUTH2 and OAUTHBEARER through the oauth2
// passdb and a local introspection endpoint.
//
// Dovecot treats a client on its own address as secure (LOGIN works without
// TLS, no LOGINDISABLED); listen on 127.0.0.2 to get the behaviour of a real
// server towards a client connecting from 127.0.0.1.
//
// The server runs in its own process group and dies with the test process.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>

namespace veltrano::test {

class OAuthIntrospectionServer;

class DovecotServer {
public:
    struct Options {
        QString address = QStringLiteral("127.0.0.1");
        bool oauth = false;
        // Non-zero: also a mail submission service (dovecot-submissiond, a
        // strict SMTP server) that relays every message over STARTTLS to
        // 127.0.0.1 at this port (the SMTP test server's STARTTLS listener).
        quint16 submissionRelayPort = 0;
        // Every finished IMAP command goes to the log (commandsSeen()).
        bool logCommands = false;
        QList<std::pair<QString, QString>> users = {{QStringLiteral("alice"), QStringLiteral("secret")},
                                                    {QStringLiteral("bob"), QStringLiteral("hunter2")}};
        // The folders made for every user, each with its special-use
        // attribute (without the backslash).
        QList<std::pair<QString, QString>> specialUse = {
            {QStringLiteral("Drafts"), QStringLiteral("Drafts")}, {QStringLiteral("Sent"), QStringLiteral("Sent")},
            {QStringLiteral("Trash"), QStringLiteral("Trash")},   {QStringLiteral("Junk"), QStringLiteral("Junk")},
            {QStringLiteral("Archive"), QStringLiteral("Archive")}};
        // Non-empty: the ACL plugin with this global ACL file, lines of
        // "<mailbox> <identifier> <rights>" (RFC 4314 rights), e.g. "INBOX
        // owner l" for an inbox that is listed but cannot be read.
        QByteArray globalAcl;
        // Non-empty: the quota plugin with this rule for every user (its
        // quota_rule setting), e.g. "*:messages=40"; a message beyond it is
        // refused with NO [OVERQUOTA] (RFC 5530), and expunging makes room.
        QByteArray quotaRule;
        // Non-empty: the capability list announced after login, in place of
        // Dovecot's own (its imap_capability setting), e.g. one that leaves
        // UIDPLUS out.
        QByteArray imapCapability;
        // Appended to the configuration as it stands (the rig's own tests
        // give one that Dovecot refuses).
        QByteArray extraConfig;
    };

    // Whether the dovecot program is installed (tests skip otherwise).
    static bool isInstalled();

    // Starts the server and waits until both listeners accept; throws
    // std::runtime_error with the server's log when it does not come up.
    explicit DovecotServer(Options options);
    DovecotServer() : DovecotServer(Options{}) {}
    ~DovecotServer();
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    const QString &host() const { return _options.address; }
    quint16 implicitTlsPort() const { return _imapsPort; }
    quint16 startTlsPort() const { return _imapPort; }
    // With Options::submissionRelayPort: the submission listeners.
    quint16 submissionStartTlsPort() const { return _submissionPort; }
    quint16 submissionImplicitTlsPort() const { return _submissionsPort; }
    // Client TLS settings that trust this server's certificate.
    QSslConfiguration clientTls() const;
    QString directory() const { return _dir.path(); }
    QString log() const;
    // With Options::logCommands: the IMAP commands the server finished, in
    // order, as sent without their tags ("UID STORE 1 +FLAGS (\Deleted)");
    // sign-in commands are not among them. The log is written by the server
    // process, so wait for a command to appear rather than read it once.
    QStringList commandsSeen() const;

    // With Options::oauth: a bearer token the server accepts for `user`.
    void acceptToken(const QString &token, const QString &user);

    // Bulk seeding: writes `count` messages straight into the mailbox's
    // maildir (INBOX or a top-level folder), flags as maildir letters
    // ("S" = \Seen). Do this before a session selects the mailbox.
    void seedMaildir(const QString &user, const QString &mailbox, int count,
                     const std::function<QByteArray(int)> &message, const QByteArray &flags = {});
    // The same with flags chosen per message: `message` returns the bytes
    // and the maildir flag letters of message `i`.
    void seedMaildir(const QString &user, const QString &mailbox, int count,
                     const std::function<std::pair<QByteArray, QByteArray>(int)> &message);
    // One message through `doveadm save` (about 50 ms).
    void saveMessage(const QString &user, const QString &mailbox, const QByteArray &message);

private:
    void writeConfig();
    void start();
    // Kills the server's process group, if it was started.
    void killGroup();
    QString mailboxDirectory(const QString &user, const QString &mailbox) const;

    Options _options;
    QTemporaryDir _dir;
    QProcess _process;
    qint64 _pid = 0; // the master's, kept from its start: its group's id
    quint16 _imapPort = 0;
    quint16 _imapsPort = 0;
    quint16 _submissionPort = 0;
    quint16 _submissionsPort = 0;
    std::unique_ptr<OAuthIntrospectionServer> _introspection;
};

// A small RFC 5322 message for tests: CRLF line ends.
QByteArray testMessage(const QString &subject, const QString &body = QStringLiteral("Hello."),
                       const QString &from = QStringLiteral("Sender <sender@example.org>"));

} // namespace veltrano::test

/*
 * Starts a private Dovecot for each object from a configuration generated inside a temporary
 * folder. The constructor calls start, which picks free ports, writes the configuration and
 * launches the master in its own session, then waits for the master's start-up log line and for
 * every listener to accept. A failed start kills the process group and throws, and the constructor
 * retries it on fresh ports. The destructor prints the log's tail after a failed test and kills
 * the group. Mail is seeded either as files written straight into Maildir++ folders owned by the
 * mail user, or through doveadm save with the same configuration.
 */
#include "support/dovecot_server.h"

#include "support/oauth_introspection_server.h"
#include "support/test_certificates.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace veltrano::test {

namespace {

QString dovecotProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("dovecot"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

QString doveadmProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("doveadm"),
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
}

// The accounts Dovecot runs as: its own system users under root, the
// current user otherwise.
struct RunAs {
    QString internalUser;
    QString loginUser;
    uid_t uid;
    gid_t gid;
};

// Under root, the internal and login users must be distinct system accounts, and mail is owned by
// the dovecot user's ids; otherwise all three roles use the current user.
RunAs runAs()
{
    if (::geteuid() == 0) {
        const passwd *dovecot = ::getpwnam("dovecot");
        if (!dovecot || !::getpwnam("dovenull"))
            throw std::runtime_error("the dovecot and dovenull system users are missing");
        return {QStringLiteral("dovecot"), QStringLiteral("dovenull"), dovecot->pw_uid, dovecot->pw_gid};
    }
    const passwd *me = ::getpwuid(::geteuid());
    const QString name = QString::fromLocal8Bit(me->pw_name);
    return {name, name, me->pw_uid, me->pw_gid};
}

quint16 freePort(const QString &address)
{
    // Binds port 0 and releases it when probe is destroyed, so the port is only known to be free
    // at the moment of probing.
    QTcpServer probe;
    if (!probe.listen(QHostAddress(address), 0))
        throw std::runtime_error("no free port on " + address.toStdString());
    return probe.serverPort();
}

QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    // Output and errors are merged, so the exception text carries whatever the program printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + program.toStdString());
    process.write(input);
    process.closeWriteChannel();
    // A timeout, a crash or a non-zero exit code all throw, carrying the program's output.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAll().toStdString());
    return process.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void chownTree(const QString &path, uid_t uid, gid_t gid)
{
    // Changes the owner of this one path only; a failure is ignored unless running as root.
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0 && ::geteuid() == 0)
        throw std::runtime_error("cannot chown " + path.toStdString());
}

bool acceptsConnections(const QString &host, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    // Waits at most 200 ms per attempt, which sets the polling step of the listener wait in start.
    return socket.waitForConnected(200);
}

// Together with the pid, this makes each instance_name unique, so two servers in one test process
// do not share an instance name.
std::atomic<int> instanceCounter{0};

// How many trailing log lines the destructor prints after a failed test.
constexpr qsizetype kFailureLogLines = 60;

} // namespace

bool DovecotServer::isInstalled() { return !dovecotProgram().isEmpty(); }

DovecotServer::DovecotServer(Options options) : _options(std::move(options))
{
    if (!_dir.isValid())
        throw std::runtime_error("no temp folder for dovecot");
    // Dovecot's unprivileged processes must traverse the folder.
    QFile::setPermissions(_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                           | QFileDevice::ExeOther);
    if (_options.oauth)
        _introspection = std::make_unique<OAuthIntrospectionServer>();
    // A port taken between probing and binding is retried on fresh ports.
    for (int attempt = 0;; ++attempt) {
        try {
            start();
            return;
        } catch (const std::runtime_error &) {
            if (attempt == 2)
                throw;
        }
    }
}

DovecotServer::~DovecotServer()
{
    // A test that failed against this server shows what the server made of
    // it (the cause of a failure the client reports only in its own words).
    if (::testing::Test::HasFailure()) {
        const QStringList lines = log().split(QLatin1Char('\n'));
        const QStringList tail = lines.mid(std::max<qsizetype>(0, lines.size() - kFailureLogLines));
        std::fprintf(stderr, "--- the last %lld lines of the Dovecot log ---\n%s\n", qlonglong(tail.size()),
                     tail.join(QLatin1Char('\n')).toLocal8Bit().constData());
    }
    if (_process.state() != QProcess::NotRunning)
        killGroup();
}

void DovecotServer::killGroup()
{
    // processId() is 0 once the program has ended, and kill(-0) would be
    // kill(0): the caller's own process group, the test program and ctest
    // with it. The pid kept from the start still names Dovecot's group, which
    // may hold children that outlive the master.
    if (_pid > 0)
        ::kill(-pid_t(_pid), SIGKILL);
    _pid = 0;
    // Reaps the killed master so that _process does not still report it as running.
    _process.waitForFinished(5000);
}

void DovecotServer::writeConfig()
{
    const RunAs as = runAs();
    const QString dir = _dir.path();
    QDir().mkpath(dir + QStringLiteral("/home"));
    QDir().mkpath(dir + QStringLiteral("/run"));
    QDir().mkpath(dir + QStringLiteral("/state"));
    // home must belong to the mail user so the per-user homes made under it are writable.
    chownTree(dir + QStringLiteral("/home"), as.uid, as.gid);

    QByteArray users;
    for (const auto &[user, password] : _options.users)
        users += user.toUtf8() + ":{PLAIN}" + password.toUtf8() + '\n';
    writeFile(dir + QStringLiteral("/users"), users);

    QByteArray mechanisms = "plain login";
    QByteArray oauthPassdb;
    if (_introspection) {
        mechanisms += " xoauth2 oauthbearer";
        writeFile(dir + QStringLiteral("/oauth2.conf.ext"),
                  "introspection_mode = auth\n"
                  "introspection_url = " + _introspection->url().toUtf8() + "\n"
                  "username_attribute = username\n"
                  "active_attribute = active\n"
                  "active_value = true\n");
        // Emitted before the passwd-file passdb in the main configuration, and only when an
        // introspection server exists.
        oauthPassdb = "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + dir.toUtf8()
                      + "/oauth2.conf.ext\n}\n";
    }
    QByteArray specialUse;
    for (const auto &[box, use] : _options.specialUse)
        specialUse += "  mailbox \"" + box.toUtf8() + "\" {\n    special_use = \\" + use.toUtf8()
                      + "\n    auto = subscribe\n  }\n";
    QByteArray acl;
    if (!_options.globalAcl.isEmpty()) {
        writeFile(dir + QStringLiteral("/global-acl"), _options.globalAcl);
        // The acl and quota blocks each append to mail_plugins, so both can be on at once.
        acl = "mail_plugins = $mail_plugins acl\n"
              "plugin {\n  acl = vfile:" + dir.toUtf8() + "/global-acl\n}\n";
    }
    QByteArray quota;
    if (!_options.quotaRule.isEmpty()) {
        // The count backend reads the usage from the mailbox indexes, so
        // expunged messages free their room at once.
        quota = "mail_plugins = $mail_plugins quota\n"
                "plugin {\n  quota = count:User quota\n  quota_rule = " + _options.quotaRule
                + "\n  quota_vsizes = yes\n}\n";
    }

    QByteArray protocols = "imap";
    QByteArray submission;
    // Submission adds two listeners, which is why start probes four ports instead of two.
    if (_options.submissionRelayPort != 0) {
        protocols += " submission";
        // The submission process runs as the mail user and must read the CA
        // that signed the relay's certificate.
        QFile ca(TestCertificates::instance().caPath());
        if (!ca.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the test CA");
        // The CA is copied into the temporary folder so that the file named in ssl_client_ca_file
        // sits alongside the rest of the configuration.
        writeFile(dir + QStringLiteral("/relay-ca.pem"), ca.readAll());
        submission = "hostname = submission.test\n"
                     "submission_relay_host = 127.0.0.1\n"
                     "submission_relay_port = " + QByteArray::number(_options.submissionRelayPort) + "\n"
                     "submission_relay_ssl = starttls\n"
                     "submission_relay_ssl_verify = yes\n"
                     "ssl_client_ca_file = " + dir.toUtf8() + "/relay-ca.pem\n"
                     "service submission-login {\n"
                     "  inet_listener submission {\n    port = " + QByteArray::number(_submissionPort) + "\n  }\n"
                     "  inet_listener submissions {\n    port = " + QByteArray::number(_submissionsPort)
                     + "\n    ssl = yes\n  }\n"
                     "}\n";
    }
    const QByteArray d = dir.toUtf8();
    // The shared test CA's certificate for localhost, 127.0.0.1 and 127.0.0.2.
    const auto &identity = TestCertificates::instance().identity(TestCertificates::Identity::Trusted);
    // The userdb home, d/home/%u, must match the paths that mailboxDirectory and seedMaildir
    // build. log_debug, the imap_capability override and extraConfig appear only when their
    // options are set, and extraConfig always comes last.
    writeFile(dir + QStringLiteral("/dovecot.conf"),
              "instance_name = veltrano-test-" + QByteArray::number(::getpid()) + '-'
                  + QByteArray::number(instanceCounter++) + "\n"
                  "base_dir = " + d + "/run\n"
                  "state_dir = " + d + "/state\n"
                  "log_path = " + d + "/dovecot.log\n"
                  + (_options.logCommands ? "log_debug = event=imap_command_finished\n" : "") +
                  "protocols = " + protocols + "\n"
                  "listen = " + _options.address.toUtf8() + "\n"
                  "default_internal_user = " + as.internalUser.toUtf8() + "\n"
                  "default_login_user = " + as.loginUser.toUtf8() + "\n"
                  "first_valid_uid = 1\nfirst_valid_gid = 1\n"
                  "ssl = yes\n"
                  "ssl_cert = <" + QFile::encodeName(identity.certificatePath) + "\n"
                  "ssl_key = <" + QFile::encodeName(identity.keyPath) + "\n"
                  "disable_plaintext_auth = yes\n"
                  "auth_mechanisms = " + mechanisms + "\n"
                  "auth_failure_delay = 0\n"
                  "mail_location = maildir:~/Maildir\n"
                  + oauthPassdb +
                  "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + d + "/users\n}\n"
                  "userdb {\n  driver = static\n  args = uid=" + QByteArray::number(as.uid) + " gid="
                  + QByteArray::number(as.gid) + " home=" + d + "/home/%u\n}\n"
                  "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                  "service imap-login {\n"
                  "  inet_listener imap {\n    port = " + QByteArray::number(_imapPort) + "\n  }\n"
                  "  inet_listener imaps {\n    port = " + QByteArray::number(_imapsPort) + "\n    ssl = yes\n  }\n"
                  "}\n"
                  "namespace inbox {\n  inbox = yes\n  separator = /\n" + specialUse + "}\n"
                  + acl + quota + submission
                  + (_options.imapCapability.isEmpty() ? QByteArray()
                                                       : "protocol imap {\n  imap_capability = "
                                                             + _options.imapCapability + "\n}\n")
                  + _options.extraConfig);
}

void DovecotServer::start()
{
    // Distinct free ports for every listener.
    QList<quint16> ports;
    const int listeners = _options.submissionRelayPort != 0 ? 4 : 2;
    // A released probe port can come back on the next probe, so duplicates are dropped until
    // enough distinct ports are collected.
    while (ports.size() < listeners) {
        const quint16 port = freePort(_options.address);
        if (!ports.contains(port))
            ports.append(port);
    }
    _imapPort = ports[0];
    _imapsPort = ports[1];
    if (listeners == 4) {
        _submissionPort = ports[2];
        _submissionsPort = ports[3];
    }
    // Written after the ports are chosen because the configuration embeds them.
    writeConfig();
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child after fork and before exec.
    _process.setChildProcessModifier([] {
        ::setsid();                          // its own process group, killed as one
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // and gone when the test process dies
    });
    // -F keeps the master in the foreground, so _process tracks the master itself and its pid is
    // the group id that killGroup uses.
    _process.start(dovecotProgram(),
                   {QStringLiteral("-F"), QStringLiteral("-c"), _dir.filePath(QStringLiteral("dovecot.conf"))});
    if (!_process.waitForStarted(10000))
        throw std::runtime_error("dovecot did not start");
    // Taken right away, because processId() reads 0 once the program has ended.
    _pid = _process.processId();
    // A single 10 second budget covers both the log wait and the listener checks.
    QDeadlineTimer deadline(10000);
    const auto failed = [&] {
        // Reads the output and the log before killGroup, and the thrown runtime_error is what the
        // constructor's retry catches.
        const std::string why = (_process.readAll() + log().toUtf8()).toStdString();
        killGroup();
        throw std::runtime_error("dovecot did not come up: " + why);
    };
    // A port another program took between probing and binding accepts
    // connections too, while Dovecot ends with "Failed to start listeners":
    // only its start-up line, written once every listener is bound, says the
    // ports are its own.
    while (!log().contains(QLatin1String("master: Info: Dovecot v"))) {
        // waitForFinished() is false for a program that had already ended.
        if (_process.state() == QProcess::NotRunning || _process.waitForFinished(20) || deadline.hasExpired())
            failed();
    }
    // Every listener is checked in turn, each with 200 ms connection attempts, until it accepts or
    // the deadline expires.
    for (quint16 port : ports) {
        while (!acceptsConnections(_options.address, port)) {
            if (_process.state() == QProcess::NotRunning || deadline.hasExpired())
                failed();
        }
    }
}

QSslConfiguration DovecotServer::clientTls() const { return TestCertificates::instance().clientConfiguration(); }

QString DovecotServer::log() const
{
    QFile file(_dir.filePath(QStringLiteral("dovecot.log")));
    // Empty while the log file does not exist yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList DovecotServer::commandsSeen() const
{
    static const QLatin1String marker(": Debug: Command finished: ");
    QStringList commands;
    for (const QString &line : log().split(QLatin1Char('\n'))) {
        if (const qsizetype at = line.indexOf(marker); at >= 0)
            commands.append(line.sliced(at + marker.size()).trimmed());
    }
    return commands;
}

void DovecotServer::acceptToken(const QString &token, const QString &user)
{
    // Only a server built with Options::oauth has an introspection endpoint to register tokens
    // with.
    if (!_introspection)
        throw std::logic_error("the server was started without OAuth");
    _introspection->acceptToken(token, user);
}

QString DovecotServer::mailboxDirectory(const QString &user, const QString &mailbox) const
{
    const QString root = _dir.path() + QStringLiteral("/home/") + user + QStringLiteral("/Maildir");
    if (mailbox.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return root;
    // Other mailboxes are Maildir++ dot folders with / turned into a dot: "Lists/Qt" becomes
    // Maildir/.Lists.Qt.
    return root + QStringLiteral("/.") + QString(mailbox).replace(QLatin1Char('/'), QLatin1Char('.'));
}

void DovecotServer::seedMaildir(const QString &user, const QString &mailbox, int count,
                                const std::function<QByteArray(int)> &message, const QByteArray &flags)
{
    // Gives every message the same flag letters.
    seedMaildir(user, mailbox, count, [&](int i) { return std::pair(message(i), flags); });
}

void DovecotServer::seedMaildir(const QString &user, const QString &mailbox, int count,
                                const std::function<std::pair<QByteArray, QByteArray>(int)> &message)
{
    const RunAs as = runAs();
    const QString home = _dir.path() + QStringLiteral("/home/") + user;
    const QString root = home + QStringLiteral("/Maildir");
    const QString box = mailboxDirectory(user, mailbox);
    for (const QString &path : {home, root, box, box + QStringLiteral("/cur"), box + QStringLiteral("/new"),
                                box + QStringLiteral("/tmp")}) {
        QDir().mkpath(path);
        chownTree(path, as.uid, as.gid);
    }
    if (box != root) {
        // The empty maildirfolder marker file is written only for non-INBOX mailboxes.
        writeFile(box + QStringLiteral("/maildirfolder"), {});
        chownTree(box + QStringLiteral("/maildirfolder"), as.uid, as.gid);
    }
    // Timestamps run up to one second before now and stay in message order: count 3 at time T
    // gives T-3, T-2 and T-1.
    const qint64 base = QDateTime::currentSecsSinceEpoch() - count;
    for (int i = 0; i < count; ++i) {
        const auto [bytes, flags] = message(i);
        // Maildir++ names: "<time>.<unique>.<host>,S=<size>:2,<flags>".
        const QString name = QStringLiteral("%1.M%2P%3.veltrano,S=%4:2,%5")
                                 .arg(base + i)
                                 .arg(i)
                                 .arg(::getpid())
                                 .arg(bytes.size())
                                 .arg(QString::fromLatin1(flags));
        const QString path = box + QStringLiteral("/cur/") + name;
        // Written straight into cur, since every name already carries its :2, flag part.
        writeFile(path, bytes);
        chownTree(path, as.uid, as.gid);
    }
}

void DovecotServer::saveMessage(const QString &user, const QString &mailbox, const QByteArray &message)
{
    // Runs doveadm against this instance's configuration, with the message fed on standard input.
    run(doveadmProgram(),
        {QStringLiteral("-c"), _dir.filePath(QStringLiteral("dovecot.conf")), QStringLiteral("save"),
         QStringLiteral("-u"), user, QStringLiteral("-m"), mailbox},
        message);
}

QByteArray testMessage(const QString &subject, const QString &body, const QString &from)
{
    static std::atomic<int> counter{0};
    // A subject that is all ASCII goes in as is; any other subject becomes an RFC 2047 base64
    // encoded word in UTF-8.
    const bool ascii = std::all_of(subject.begin(), subject.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray encodedSubject = ascii ? subject.toUtf8() : "=?UTF-8?B?" + subject.toUtf8().toBase64() + "?=";
    QByteArray text = body.toUtf8();
    // CRLF is folded to LF first, so bodies with mixed line ends come out as plain CRLF without
    // doubled carriage returns.
    text.replace("\r\n", "\n").replace('\n', "\r\n");
    return "From: " + from.toUtf8() + "\r\n"
           "To: Alice <alice@example.org>\r\n"
           "Subject: " + encodedSubject + "\r\n"
           "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
           "Message-ID: <test-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(counter++)
           + "@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n" + text + "\r\n";
}

} // namespace veltrano::test

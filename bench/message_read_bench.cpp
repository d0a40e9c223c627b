// Opening a message against the Dovecot fixture: the time from
// MailGateway::read to the item with its prepared body, for
//   (a) a newsletter with about 200 KB of HTML and its plain alternative,
//   (b) a message of about 5 MB with three inline pictures,
// on the whole road (an ordinary account) and the part-wise road (a Yahoo
// host name, led to the fixture by the alias proxy), each as a ratio to a
// minimal blocking client in this program that sends the raw UID FETCH
// BODY.PEEK[] of the same message and only counts its bytes. The gateway's
// pooled session is warm, as when a user opens one message after another.
//
//   bench_message_read [iterations]      (default 10)
#include "mail/gateway/mail_gateway.h"
#include "support/async_test.h"
#include "support/bench_timing.h"
#include "support/blocking_imap_client.h"
#include "support/dovecot_server.h"
#include "support/host_alias_proxy.h"
#include "support/read_fixtures.h"

#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace veltrano;

namespace {

// Three of these and the HTML come to about 5 MB.
constexpr qint64 kPicture = 1'677'722;

ClientAccount account(const QString &host, quint16 port)
{
    ClientAccount::Fields fields;
    fields.id = QStringLiteral("bench");
    fields.email = QStringLiteral("alice@example.org");
    fields.username = QStringLiteral("alice");
    fields.password = QStringLiteral("secret");
    fields.imapHost = host;
    fields.imapPort = port;
    fields.smtpHost = QStringLiteral("smtp.example.org");
    fields.smtpPort = 465;
    return ClientAccount(fields);
}

MailItem listed(qint64 uid, qint64 validity)
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = validity;
    f.folder = QStringLiteral("INBOX");
    return MailItem(f);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    if (!test::DovecotServer::isInstalled()) {
        std::printf("bench_message_read: dovecot is not installed; skipped\n");
        return 0;
    }
    test::DovecotServer server;
    test::HostAliasProxy proxy;
    struct Fixture {
        const char *name;
        QByteArray message;
        qint64 uid = 0;
    };
    Fixture fixtures[] = {
        {"newsletter, 200 KB of HTML", test::newsletterMessage(QStringLiteral("Weekly letter"), 200'000)},
        {"5 MB with three pictures",
         test::picturesMessage(QStringLiteral("Pictures"), {kPicture, kPicture, kPicture}).message},
    };
    for (qsizetype i = 0; i < qsizetype(std::size(fixtures)); ++i) {
        fixtures[i].uid = i + 1;
        server.saveMessage(QStringLiteral("alice"), QStringLiteral("INBOX"), fixtures[i].message);
    }

    gateway::MailGatewayOptions options;
    options.tls = server.clientTls();
    options.operationLimit = 120s;
    options.loginPolicy = std::make_shared<ImapLoginPolicy>();
    gateway::MailGateway gateway({}, options);
    const struct {
        const char *name;
        ClientAccount account;
    } roads[] = {
        {"whole", account(server.host(), server.implicitTlsPort())},
        {"part-wise", account(QString::fromLatin1(test::kYahooTestHost), server.implicitTlsPort())},
    };

    test::BlockingImapClient baseline(server);
    baseline.roundTrip("SELECT INBOX");
    qint64 validity = 0;
    {
        // The validity the list items carry, from a read that fails when it
        // is wrong.
        imap::SessionOptions o;
        o.tls = server.clientTls();
        imap::ImapSession session(o);
        test::runTask(session.connect(server.host(), server.implicitTlsPort(), true), 60s);
        test::runTask(session.login(QStringLiteral("alice"), QStringLiteral("secret")), 60s);
        validity = test::runTask(session.select(QStringLiteral("INBOX")), 60s).uidValidity.value_or(0);
    }

    std::printf("Message read benchmark, median of %d runs, ratio to a raw UID FETCH BODY.PEEK[] of the message\n",
                iterations);
    for (const Fixture &fixture : fixtures) {
        const QByteArray rawFetch = "UID FETCH " + QByteArray::number(fixture.uid) + " BODY.PEEK[]";
        for (const auto &road : roads) {
            const auto read = [&] {
                const MailItem item = test::runTask(gateway.read(road.account, listed(fixture.uid, validity)), 120s);
                if (!item.bodyLoaded() || item.body().isEmpty())
                    throw std::runtime_error("the read gave no body");
            };
            read(); // warms the pooled session and the folder selection
            const test::Comparison measured =
                test::compare(iterations, read, [&] { baseline.roundTrip(rawFetch); });
            std::printf("%-28s %-9s read %8.2f ms, raw fetch %7.2f ms (%.2f MB), ratio %.2f\n", fixture.name,
                        road.name, measured.ours, measured.baseline, double(fixture.message.size()) / 1e6,
                        measured.ratio());
        }
    }
    test::runTask(gateway.closeBrowsing());
    return 0;
}

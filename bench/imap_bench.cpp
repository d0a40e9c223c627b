// IMAP client benchmark against the Dovecot fixture, at two folder sizes
// (20,000 and 100,000 messages), with the session's trace as the product
// keeps it:
//   W1 the newest page as the list operations fetch it: SELECT, then FETCH
//      of the header fields of the newest 50 by sequence number, from the
//      EXISTS count that SELECT reports (nothing that grows with the folder);
//   W2 UID FETCH 1:* (UID FLAGS), first in a freshly signed-in session and
//      then warm, on a session that has run it before;
// each as a ratio to a minimal blocking client in this program that sends
// the same command bytes and only counts bytes until the tagged OK, measured
// in turns with ours so that both meet the same load; and
//   (c) the response parser's throughput on a recorded FETCH response of
//       about 10 MB.
//
//   imap_bench [rounds]      (default 9; the medians are printed)
#include "mail/imap/imap_session.h"
#include "support/async_test.h"
#include "support/bench_timing.h"
#include "support/blocking_imap_client.h"
#include "support/dovecot_server.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace veltrano;
using namespace veltrano::imap;

namespace {

const QList<QByteArray> kHeaderFields = {"FROM", "TO", "CC", "REPLY-TO", "MESSAGE-ID", "REFERENCES", "IN-REPLY-TO",
                                         "SUBJECT", "DATE"};

// About 500 bytes, so that all 20,000 bodies come to about 10 MB.
QByteArray benchMessage(int i)
{
    QByteArray body;
    for (int line = 0; line < 4; ++line)
        body += "Line " + QByteArray::number(line) + " of message " + QByteArray::number(i)
                + " with some words to read.\r\n";
    return "From: Sender " + QByteArray::number(i % 97) + " <sender" + QByteArray::number(i % 97)
           + "@example.org>\r\n"
             "To: Alice <alice@example.org>\r\n"
             "Subject: Benchmark message " + QByteArray::number(i) + "\r\n"
             "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
             "Message-ID: <bench-" + QByteArray::number(i) + "@example.org>\r\n"
             "MIME-Version: 1.0\r\n"
             "Content-Type: text/plain; charset=us-ascii\r\n"
             "\r\n" + body;
}

QByteArray commandText(const ImapCommand &command)
{
    // The command as the baseline sends it: rendered with LITERAL+ (the
    // fixture offers it) and without its tag.
    QByteArray bytes;
    for (const auto &part : command.render("X", LiteralMode::NonSync))
        bytes += part.bytes;
    return bytes.mid(2).chopped(2);
}

// Ours and the baseline, one sample each per round.
struct Samples {
    std::vector<double> ours;
    std::vector<double> baseline;

    void print(const char *what, int messages) const
    {
        const double a = test::median(ours), b = test::median(baseline);
        std::printf("  %-44s %6d msgs: %8.2f ms, raw %8.2f ms, ratio %5.2f\n", what, messages, a, b, a / b);
    }
};

SessionOptions productOptions(const test::DovecotServer &server)
{
    SessionOptions options; // the product's trace budget, as it runs
    options.tls = server.clientTls();
    options.responseTimeout = 300s;
    return options;
}

std::unique_ptr<ImapSession> signedIn(const test::DovecotServer &server, const QString &mailbox)
{
    auto session = std::make_unique<ImapSession>(productOptions(server));
    test::runTask(session->connect(server.host(), server.implicitTlsPort(), true), 60s);
    test::runTask(session->login(QStringLiteral("alice"), QStringLiteral("secret")), 60s);
    test::runTask(session->select(mailbox), 300s);
    return session;
}

void benchFolder(const test::DovecotServer &server, const QString &mailbox, int messages, int rounds)
{
    {
        // The first SELECT makes Dovecot index the maildir and hands this
        // session the \Recent flags; a warm-up session takes both, so that
        // the measured clients below meet the same server state.
        auto warmUp = signedIn(server, mailbox);
        if (warmUp->exists() != quint32(messages))
            throw std::runtime_error("the fixture did not hold the seeded messages");
    }
    const QByteArray select = commandText(commands::select(mailbox));

    FetchRequest headers;
    headers.uid = headers.flags = true;
    headers.section(FetchRequest::headerFields(kHeaderFields));
    const SequenceSet newest = SequenceSet::range(quint32(messages - 49), quint32(messages));
    const QByteArray fetchNewest = commandText(commands::fetch(newest, headers, false));
    FetchRequest flags;
    flags.uid = flags.flags = true;
    const SequenceSet all = SequenceSet::range(1, SequenceSet::kStar);
    const QByteArray fetchFlags = commandText(commands::fetch(all, flags, true));

    auto session = signedIn(server, mailbox);
    test::BlockingImapClient baseline(server);
    baseline.roundTrip(select);
    // One untimed turn each, so that "warm" means warm.
    test::runTask(session->fetch(all, flags, true), 300s);
    baseline.roundTrip(fetchFlags);

    Samples w1, first, warm;
    for (int round = 0; round < rounds; ++round) {
        // W1: the newest page, as the list operations fetch it.
        w1.ours.push_back(test::elapsedMs([&] {
            const SelectedMailbox box = test::runTask(session->select(mailbox), 60s);
            const quint32 n = box.exists;
            const auto page = SequenceSet::range(n > 49 ? n - 49 : 1, n);
            const QList<FetchRecord> records = test::runTask(session->fetch(page, headers, false), 60s);
            if (records.size() != 50)
                throw std::runtime_error("the newest page does not hold 50 messages");
        }));
        w1.baseline.push_back(test::elapsedMs([&] {
            baseline.roundTrip(select);
            baseline.roundTrip(fetchNewest);
        }));

        // W2 in a session that has just signed in and selected.
        auto fresh = signedIn(server, mailbox);
        first.ours.push_back(test::elapsedMs([&] {
            if (test::runTask(fresh->fetch(all, flags, true), 300s).size() != messages)
                throw std::runtime_error("the flag listing does not hold every message");
        }));
        fresh.reset();
        test::BlockingImapClient freshBaseline(server);
        freshBaseline.roundTrip(select);
        first.baseline.push_back(test::elapsedMs([&] { freshBaseline.roundTrip(fetchFlags); }));

        // W2 again on the long-lived session.
        warm.ours.push_back(test::elapsedMs([&] {
            if (test::runTask(session->fetch(all, flags, true), 300s).size() != messages)
                throw std::runtime_error("the flag listing does not hold every message");
        }));
        warm.baseline.push_back(test::elapsedMs([&] { baseline.roundTrip(fetchFlags); }));
    }
    w1.print("W1 newest 50 (SELECT + FETCH header fields)", messages);
    first.print("W2 UID FETCH 1:* (UID FLAGS), first fetch", messages);
    warm.print("W2 UID FETCH 1:* (UID FLAGS), warm", messages);
    session->disconnect();
}

// The parser alone on a recorded FETCH of every body of the folder.
void benchParser(const test::DovecotServer &server, const QString &mailbox)
{
    test::BlockingImapClient client(server);
    client.roundTrip(commandText(commands::select(mailbox)));
    FetchRequest bodies;
    bodies.uid = bodies.flags = true;
    bodies.section(QByteArray());
    QByteArray recorded;
    client.roundTrip(commandText(commands::fetch(SequenceSet::range(1, SequenceSet::kStar), bodies, true)), &recorded);
    constexpr qsizetype kChunk = 64 * 1024;
    int responses = 0;
    std::vector<double> parseRuns;
    for (int run = 0; run < 5; ++run) {
        parseRuns.push_back(test::elapsedMs([&] {
            ResponseParser parser;
            responses = 0;
            for (qsizetype at = 0; at < recorded.size(); at += kChunk) {
                parser.feed(QByteArrayView(recorded).sliced(at, std::min(kChunk, recorded.size() - at)));
                ResponseParser::Status status;
                while ((status = parser.next()) == ResponseParser::Status::Response)
                    ++responses;
                if (status == ResponseParser::Status::Malformed)
                    throw std::runtime_error("recorded response did not parse");
            }
        }));
    }
    const double parseMs = test::median(parseRuns);
    std::printf("  parser: %.1f MB recorded FETCH (%d responses) in %.1f ms: %.1f MB/s\n",
                double(recorded.size()) / 1e6, responses, parseMs, double(recorded.size()) / 1e6 / (parseMs / 1e3));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    if (!test::DovecotServer::isInstalled()) {
        std::printf("imap_bench: dovecot is not installed; skipped\n");
        return 0;
    }
    test::DovecotServer server;
    const struct {
        const char *mailbox;
        int messages;
    } folders[] = {{"INBOX", 20'000}, {"Large", 100'000}};
    // Seen, as most of an old folder is: every record carries a flag.
    for (const auto &folder : folders)
        server.seedMaildir(QStringLiteral("alice"), QString::fromLatin1(folder.mailbox), folder.messages, benchMessage,
                           "S");

    std::printf("IMAP benchmark, the product's trace, median of %d rounds\n", rounds);
    for (const auto &folder : folders)
        benchFolder(server, QString::fromLatin1(folder.mailbox), folder.messages, rounds);
    benchParser(server, QStringLiteral("INBOX"));
    return 0;
}

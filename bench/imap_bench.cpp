// IMAP client benchmark against the Dovecot fixture, at two folder sizes
// (20,000 and 100,000 messages), with the session's trace as the product
// keeps it:
//   W1 the newest page as the list operations fetch it: SELECT, then FETCH
//      of the header fields of the newest 50 by sequence number, from the
//      EXISTS count that SELECT reports (nothing that grows with the folder);
//   W2 UID FETCH 1:* (UID FLAGS), first in a freshly signed-in session and
//      then warm, on the same session;
// each as a ratio to a minimal blocking client in this program that sends
// the same command bytes and only counts bytes until the tagged OK, measured
// in turns with ours so that both meet the same load, on new connections
// each round; and
//   (c) the response parser's throughput on a recorded FETCH response of
//       about 10 MB.
//
//   imap_bench [rounds]      (default 15; the medians are printed)
//   imap_bench --fetch-only messages loops
//                            only W2, warm, `loops` times in turns with the
//                            baseline on one folder: what a profiler should
//                            see of the fetch, without the seeding and W1.
#include "core/memory_reuse.h"
#include "mail/imap/imap_session.h"
#include "mail/imap/response_parser.h"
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

// Ours and the baseline, one sample each per round. Printed: the ratio of
// the medians, and the median of the rounds' ratios. Where the scheduler
// puts the server process of a connection makes that connection run at its
// pace or about 1.7 times slower, a draw for each side each round (from a
// third to over half of the draws are slow, varying from run to run); when
// near half are, the median of one side's times can land in either mode,
// while the rounds' ratios stay centred on the ratio of the paces.
struct Samples {
    std::vector<double> ours;
    std::vector<double> baseline;
    std::vector<double> oursFaults; // minor page faults of ours, where counted

    // Times `run` as ours, counting the page faults it takes.
    void timeOurs(const std::function<void()> &run)
    {
        const long before = test::minorFaults();
        ours.push_back(test::elapsedMs(run));
        oursFaults.push_back(double(test::minorFaults() - before));
    }

    void print(const char *what, int messages) const
    {
        const double a = test::median(ours), b = test::median(baseline);
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size(); ++i)
            ratios.push_back(ours[i] / baseline[i]);
        std::printf("  %-44s %6d msgs: %8.2f ms, raw %8.2f ms, ratio %5.2f, rounds' ratio %5.2f", what, messages,
                    a, b, a / b, test::median(ratios));
        if (!oursFaults.empty()) {
            const long faulting = std::count_if(oursFaults.begin(), oursFaults.end(), [](double n) { return n > 0; });
            std::printf(", faults %.0f (median; %ld of %zu rounds fault)", test::median(oursFaults), faulting,
                        oursFaults.size());
        }
        std::printf("\n");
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

    // Every measure runs on connections of its own each round, for both
    // sides: how fast a connection runs on this machine depends on where the
    // scheduler puts the server process that serves it, which stays for the
    // connection's life (see Samples), so a long-lived pair would weigh one
    // draw in every round. The sides take turns at going first, so that
    // neither always meets the server just after the other's connection
    // closed (a server may write out its indexes then).
    Samples w1, first, warm;
    for (int round = 0; round < rounds; ++round) {
        // W1: the newest page, as the list operations fetch it.
        const auto pageOurs = [&] {
            auto session = signedIn(server, mailbox);
            w1.ours.push_back(test::elapsedMs([&] {
                const SelectedMailbox box = test::runTask(session->select(mailbox), 60s);
                const quint32 n = box.exists;
                const auto page = SequenceSet::range(n > 49 ? n - 49 : 1, n);
                const QList<FetchRecord> records = test::runTask(session->fetch(page, headers, false), 60s);
                if (records.size() != 50)
                    throw std::runtime_error("the newest page does not hold 50 messages");
            }));
        };
        const auto pageBaseline = [&] {
            test::BlockingImapClient baseline(server);
            baseline.roundTrip(select);
            w1.baseline.push_back(test::elapsedMs([&] {
                baseline.roundTrip(select);
                baseline.roundTrip(fetchNewest);
            }));
        };
        // W2, first in a session that has just signed in and selected, then
        // warm, on the same session.
        const auto listingOurs = [&] {
            auto session = signedIn(server, mailbox);
            const auto fetchAll = [&] {
                if (test::runTask(session->fetch(all, flags, true), 300s).size() != messages)
                    throw std::runtime_error("the flag listing does not hold every message");
            };
            first.timeOurs(fetchAll);
            warm.timeOurs(fetchAll);
        };
        const auto listingBaseline = [&] {
            test::BlockingImapClient baseline(server);
            baseline.roundTrip(select);
            first.baseline.push_back(test::elapsedMs([&] { baseline.roundTrip(fetchFlags); }));
            warm.baseline.push_back(test::elapsedMs([&] { baseline.roundTrip(fetchFlags); }));
        };
        if (round % 2 == 0) {
            pageOurs();
            pageBaseline();
            listingOurs();
            listingBaseline();
        } else {
            pageBaseline();
            pageOurs();
            listingBaseline();
            listingOurs();
        }
    }
    w1.print("W1 newest 50 (SELECT + FETCH header fields)", messages);
    first.print("W2 UID FETCH 1:* (UID FLAGS), first fetch", messages);
    warm.print("W2 UID FETCH 1:* (UID FLAGS), warm", messages);
}

// W2 warm alone, in turns with the baseline on one pair of connections,
// for a profiler: it also prints the CPU time of the process per fetch.
void profileFetch(const test::DovecotServer &server, const QString &mailbox, int messages, int loops)
{
    FetchRequest flags;
    flags.uid = flags.flags = true;
    const SequenceSet all = SequenceSet::range(1, SequenceSet::kStar);
    auto session = signedIn(server, mailbox);
    test::BlockingImapClient baseline(server);
    baseline.roundTrip(commandText(commands::select(mailbox)));
    const QByteArray fetchFlags = commandText(commands::fetch(all, flags, true));
    Samples warm;
    std::vector<double> cpu;
    std::fprintf(stderr, "imap_bench: fetching\n"); // a profiler may attach now
    for (int loop = 0; loop < loops; ++loop) {
        const double cpuBefore = test::processCpuMs();
        warm.ours.push_back(test::elapsedMs([&] {
            if (test::runTask(session->fetch(all, flags, true), 300s).size() != messages)
                throw std::runtime_error("the flag listing does not hold every message");
        }));
        cpu.push_back(test::processCpuMs() - cpuBefore);
        warm.baseline.push_back(test::elapsedMs([&] { baseline.roundTrip(fetchFlags); }));
    }
    warm.print("W2 UID FETCH 1:* (UID FLAGS), warm", messages);
    std::printf("  process CPU per fetch: %.2f ms (median)\n", test::median(cpu));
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
    if (!keepFreedMemoryForReuse()) // as the application does
        std::printf("imap_bench: the allocator keeps no freed memory for reuse here; first fetches map fresh pages\n");
    if (!test::DovecotServer::isInstalled()) {
        std::printf("imap_bench: dovecot is not installed; skipped\n");
        return 0;
    }
    test::DovecotServer server;
    if (argc == 4 && qstrcmp(argv[1], "--fetch-only") == 0) {
        const int messages = std::max(1, atoi(argv[2]));
        server.seedMaildir(QStringLiteral("alice"), QStringLiteral("Large"), messages, benchMessage, "S");
        signedIn(server, QStringLiteral("Large")); // Dovecot indexes the folder
        profileFetch(server, QStringLiteral("Large"), messages, std::max(1, atoi(argv[3])));
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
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

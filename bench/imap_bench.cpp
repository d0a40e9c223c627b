// IMAP client benchmark against the Dovecot fixture with an INBOX of 20,000
// messages:
//   (a) the newest-page listing: SELECT, UID SEARCH, UID FETCH of the header
//       fields of the newest 50;
//   (b) UID and FLAGS of all 20,000 messages;
// each as a ratio to a minimal blocking client in this program that sends
// the same command bytes and only counts bytes until the tagged OK; and
//   (c) the response parser's throughput on a recorded FETCH response of
//       about 10 MB.
//
//   bench_imap [iterations]      (default 20)
#include "mail/imap/imap_session.h"
#include "support/async_test.h"
#include "support/bench_timing.h"
#include "support/blocking_imap_client.h"
#include "support/dovecot_server.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace veltrano;
using namespace veltrano::imap;

namespace {

constexpr int kMessages = 20'000;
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    if (!test::DovecotServer::isInstalled()) {
        std::printf("bench_imap: dovecot is not installed; skipped\n");
        return 0;
    }
    test::DovecotServer server;
    server.seedMaildir(QStringLiteral("alice"), QStringLiteral("INBOX"), kMessages, benchMessage);

    SessionOptions options;
    options.tls = server.clientTls();
    options.responseTimeout = 120s;
    options.traceBytes = 0;
    {
        // The first SELECT makes Dovecot index the maildir and hands this
        // session the \Recent flags; a warm-up session takes both, so that
        // the measured clients below meet the same server state.
        ImapSession warmUp(options);
        test::runTask(warmUp.connect(server.host(), server.implicitTlsPort(), true), 60s);
        test::runTask(warmUp.login(QStringLiteral("alice"), QStringLiteral("secret")), 60s);
        const SelectedMailbox inbox = test::runTask(warmUp.select(QStringLiteral("INBOX")), 300s);
        if (inbox.exists != quint32(kMessages))
            throw std::runtime_error("the fixture did not hold the seeded messages");
    }
    ImapSession session(options);
    test::runTask(session.connect(server.host(), server.implicitTlsPort(), true), 60s);
    test::runTask(session.login(QStringLiteral("alice"), QStringLiteral("secret")), 60s);
    test::runTask(session.select(QStringLiteral("INBOX")), 60s);

    FetchRequest headers;
    headers.uid = headers.flags = true;
    headers.section(FetchRequest::headerFields(kHeaderFields));
    const SearchCriteria everything = SearchCriteria().uids(SequenceSet::range(1, SequenceSet::kStar));
    SequenceSet newest;

    // (a) newest page, as the list operations do it
    auto listNewest = [&] {
        test::runTask(session.select(QStringLiteral("INBOX")), 60s);
        const SearchResult found = test::runTask(session.search(everything, true), 60s);
        QList<quint32> uids = found.numbers;
        std::sort(uids.begin(), uids.end(), std::greater<>());
        uids.resize(std::min<qsizetype>(uids.size(), 50));
        newest = SequenceSet::fromNumbers(uids);
        const auto records = test::runTask(session.fetch(newest, headers, true), 60s);
        if (records.size() != 50)
            throw std::runtime_error("the newest page does not hold 50 messages");
    };
    listNewest(); // learns the set the baseline asks for
    test::BlockingImapClient baseline(server);
    const QByteArray select = commandText(commands::select(QStringLiteral("INBOX")));
    const QByteArray search = commandText(commands::search(everything, true));
    const QByteArray fetchNewest = commandText(commands::fetch(newest, headers, true));
    baseline.roundTrip(select);
    const test::Comparison list = test::compare(iterations, listNewest, [&] {
        baseline.roundTrip(select);
        baseline.roundTrip(search);
        baseline.roundTrip(fetchNewest);
    });

    // (b) UID and FLAGS of every message
    FetchRequest flags;
    flags.uid = flags.flags = true;
    const SequenceSet all = SequenceSet::range(1, SequenceSet::kStar);
    const QByteArray fetchFlags = commandText(commands::fetch(all, flags, true));
    const test::Comparison flagList = test::compare(
        iterations,
        [&] {
            const auto records = test::runTask(session.fetch(all, flags, true), 120s);
            if (records.size() != kMessages)
                throw std::runtime_error("the flag listing does not hold every message");
        },
        [&] { baseline.roundTrip(fetchFlags); });

    // (c) parser throughput on a recorded FETCH of every body
    FetchRequest bodies;
    bodies.uid = bodies.flags = true;
    bodies.section(QByteArray());
    QByteArray recorded;
    baseline.roundTrip(commandText(commands::fetch(all, bodies, true)), &recorded);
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

    std::printf("IMAP benchmark, %d messages in INBOX, median of %d runs\n", kMessages, iterations);
    std::printf("(a) newest 50 (SELECT + UID SEARCH + UID FETCH header fields): %.2f ms, baseline %.2f ms, "
                "ratio %.2f\n",
                list.ours, list.baseline, list.ours / list.baseline);
    std::printf("(b) UID FETCH 1:* (UID FLAGS) of %d messages: %.2f ms, baseline %.2f ms, ratio %.2f\n", kMessages,
                flagList.ours, flagList.baseline, flagList.ours / flagList.baseline);
    std::printf("(c) parser: %.1f MB recorded FETCH (%d responses) in %.1f ms: %.1f MB/s\n",
                double(recorded.size()) / 1e6, responses, parseMs, double(recorded.size()) / 1e6 / (parseMs / 1e3));
    session.disconnect();
    return 0;
}

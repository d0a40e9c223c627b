// ImapSession against servers that try to hurt it: answers that would make
// it allocate what the server chooses or collect without end, a session
// destroyed while a command waits, a peer that reads slowly or not at all.
#include "mail/imap/imap_session.h"

#include "core/errors.h"
#include "scripted_session.h"
#include "support/async_test.h"
#include "support/heap_watch.h"
#include "support/qt_printers.h"
#include "support/large_transfer.h"
#include "support/scripted_peer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace veltrano::imap {
namespace {

using test::runTask;
using test::ScriptedPeer;
using test::ScriptedPeerOptions;
using test_support::connectedTo;
using test_support::expectPlayed;
using test_support::fastOptions;

constexpr qint64 kMiB = 1024 * 1024;

FetchRequest flagsRequest()
{
    FetchRequest request;
    request.flags = true;
    return request;
}

// What a command's task gives, reduced to what the tables compare. The
// command's task is made outside any co_await expression (GCC 12 destroys
// some temporaries of a co_await operand twice).
QCoro::Task<qsizetype> recordCount(QCoro::Task<QList<FetchRecord>> task)
{
    const QList<FetchRecord> records = co_await std::move(task);
    co_return records.size();
}

QCoro::Task<qsizetype> numberCount(QCoro::Task<SearchResult> task)
{
    const SearchResult found = co_await std::move(task);
    co_return found.numbers.size();
}

template <typename T> QCoro::Task<void> awaited(QCoro::Task<T> task)
{
    co_await std::move(task);
}

SearchCriteria all()
{
    SearchCriteria criteria;
    criteria.all();
    return criteria;
}

// "* SEARCH 1 2 ... count" on one line.
QString searchLine(int count)
{
    QString line = QStringLiteral("* SEARCH");
    for (int n = 1; n <= count; ++n)
        line += QLatin1Char(' ') + QString::number(n);
    return line;
}

// Runs `command` on `session`: it gives `count` (and the peer's script is
// played out), or with a count of -1 fails as malformed and closes the
// session.
void expectCount(ScriptedPeer &peer, ImapSession &session,
                 const std::function<QCoro::Task<qsizetype>(ImapSession &)> &command, qsizetype count)
{
    if (count < 0) {
        EXPECT_THROW(runTask(command(session), 60s), ImapFormatError);
        EXPECT_EQ(session.state(), ImapSession::State::Closed);
    } else {
        EXPECT_EQ(runTask(command(session), 60s), count);
        expectPlayed(peer);
    }
}

// The script of a peer that greets with PREAUTH and is asked to SELECT
// INBOX, followed by `rest` (the SELECT's answer and what comes after).
QString afterSelect(const QString &rest)
{
    return QStringLiteral("S: * PREAUTH ready\nC: A0001 SELECT INBOX\n") + rest;
}

// A session that has selected INBOX on such a peer (over implicit TLS).
std::unique_ptr<ImapSession> selected(ScriptedPeer &peer, SessionOptions options = fastOptions())
{
    auto session = connectedTo(peer, true, options);
    runTask(session->select(QStringLiteral("INBOX")));
    return session;
}

TEST(HostileServer, NoAnswerHoldsMoreThanItsBoundsAllow)
{
    struct Case {
        const char *name;
        QString script;
        std::function<QCoro::Task<qsizetype>(ImapSession &)> command;
        qsizetype records; // -1: the command fails as malformed
        qint64 maxHeapGrowth;
    };
    const auto fetchAll = [](ImapSession &session) {
        return recordCount(session.fetch(SequenceSet::range(1, SequenceSet::kStar), flagsRequest(), false));
    };
    const auto fetchLast = [](ImapSession &session) {
        return recordCount(session.fetch(SequenceSet::single(200'000), flagsRequest(), false));
    };
    const auto searchAll = [](ImapSession &session) { return numberCount(session.search(all(), true)); };
    const Case cases[] = {
        // The message count is the server's word: it sizes no allocation.
        {"EXISTS of 4,294,967,295, then two records",
         afterSelect("S: * 4294967295 EXISTS\nS: A0001 OK selected\nC: A0002 FETCH 1:* (FLAGS)\n"
                     "S: * 1 FETCH (FLAGS (\\Seen))\nS: * 2 FETCH (FLAGS ())\nS: A0002 OK done\n"),
         fetchAll, 2, 8 * kMiB},
        // Past the first reservation the list grows toward that count, but
        // by no more than a few times the records that have come.
        {"EXISTS of 4,294,967,295, then 5,000 records",
         afterSelect("S: * 4294967295 EXISTS\nS: A0001 OK selected\nC: A0002 FETCH 1:* (FLAGS)\n"
                     "REPEAT 5000 S: * {n} FETCH (FLAGS (\\Seen))\nS: A0002 OK done\n"),
         fetchAll, 5000, 8 * kMiB},
        {"10 million SEARCH numbers",
         afterSelect("S: A0001 OK selected\nC: A0002 UID SEARCH ALL\nREPEAT 100 S: " + searchLine(100'000) +
                     "\nS: A0002 OK done\n"),
         searchAll, -1, 32 * kMiB},
        // Flag updates for 100,000 other messages.
        {"100,000 unsolicited FETCH responses",
         afterSelect("S: A0001 OK selected\nC: A0002 FETCH 200000 (FLAGS)\n"
                     "REPEAT 100000 S: * {n} FETCH (FLAGS (\\Seen))\nS: * 200000 FETCH (FLAGS ())\nS: A0002 OK done\n"),
         fetchLast, -1, 6 * kMiB},
        // Below the bound, unsolicited data is dropped as it comes.
        {"45,000 unsolicited FETCH responses, then the answer",
         afterSelect("S: A0001 OK selected\nC: A0002 FETCH 200000 (FLAGS)\n"
                     "REPEAT 45000 S: * {n} FETCH (FLAGS (\\Seen))\nS: * 200000 FETCH (FLAGS ())\nS: A0002 OK done\n"),
         fetchLast, 1, 6 * kMiB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, ScriptedPeerOptions::implicitTls());
        SessionOptions options = fastOptions();
        options.traceBytes = 0;
        auto session = selected(peer, options);
        test::HeapWatch heap;
        expectCount(peer, *session, c.command, c.records);
        EXPECT_LT(heap.peakGrowth(), c.maxHeapGrowth) << heap.peakGrowth() / kMiB << " MiB";
    }
}

TEST(HostileServer, EachPerCommandBoundEndsTheCommand)
{
    // Bounds of 3: three of a kind pass, a fourth fails the command.
    struct Case {
        const char *name;
        QString command;  // the client's line after the tag
        QString response; // one untagged response of the kind
        std::function<QCoro::Task<void>(ImapSession &)> run;
    };
    const Case cases[] = {
        {"FETCH responses", "FETCH 1 (FLAGS)", "* 1 FETCH (FLAGS ())",
         [](ImapSession &s) { return awaited(s.fetch(SequenceSet::single(1), flagsRequest(), false)); }},
        {"SEARCH numbers", "SEARCH ALL", "* SEARCH 1",
         [](ImapSession &s) { return awaited(s.search(all(), false)); }},
        {"LIST entries", "LIST \"\" \"*\"", "* LIST () \"/\" Folder",
         [](ImapSession &s) { return awaited(s.list(QString(), QStringLiteral("*"))); }},
        {"EXPUNGE responses", "EXPUNGE", "* 1 EXPUNGE",
         [](ImapSession &s) { return awaited(s.expunge()); }},
    };
    for (const Case &c : cases) {
        for (const int count : {3, 4}) {
            SCOPED_TRACE(QStringLiteral("%1 x %2").arg(QLatin1String(c.name)).arg(count).toStdString());
            ScriptedPeer peer(afterSelect(QStringLiteral("S: * 9 EXISTS\nS: A0001 OK selected\nC: A0002 %1\n"
                                                         "REPEAT %2 S: %3\nS: A0002 OK done\n")
                                              .arg(c.command)
                                              .arg(count)
                                              .arg(c.response)),
                              ScriptedPeerOptions::implicitTls());
            SessionOptions options = fastOptions();
            options.limits.maxCommandFetches = 3;
            options.limits.maxCommandSearchNumbers = 3;
            options.limits.maxCommandListEntries = 3;
            options.limits.maxCommandExpunges = 3;
            auto session = selected(peer, options);
            if (count == 3)
                EXPECT_NO_THROW(runTask(c.run(*session)));
            else
                EXPECT_THROW(runTask(c.run(*session)), ImapFormatError);
        }
    }

    // And the bytes of all responses together.
    ScriptedPeer peer(afterSelect("S: A0001 OK selected\nC: A0002 NOOP\nREPEAT 40 S: * OK keep going\n"
                                  "S: A0002 OK done\n"),
                      ScriptedPeerOptions::implicitTls());
    SessionOptions options = fastOptions();
    options.limits.maxCommandBytes = 500;
    auto session = selected(peer, options);
    EXPECT_THROW(runTask(session->noop()), ImapFormatError);
}

// A whole mailbox's answer is not cut short by the bound on data for other
// messages: 60,000 flag records for FETCH and STORE on 1:*, where only the
// responses for messages a command did not ask for meet that bound.
TEST(HostileServer, OnlyDataForMessagesNotAskedForMeetsTheUnaskedBound)
{
    const auto storeAll = [](ImapSession &session) {
        StoreRequest request;
        request.flags = QStringList{QStringLiteral("\\Deleted")};
        return recordCount(session.store(SequenceSet::range(1, SequenceSet::kStar), request, false));
    };
    const auto fetchAll = [](ImapSession &session) {
        return recordCount(session.fetch(SequenceSet::range(1, SequenceSet::kStar), flagsRequest(), false));
    };
    struct Case {
        const char *name;
        QString exchange; // after the SELECT's answer
        std::function<QCoro::Task<qsizetype>(ImapSession &)> command;
        int unaskedBound;
        qsizetype records; // -1: the command fails as malformed
    } const cases[] = {
        {"FETCH 1:* of 60,000 messages",
         "C: A0002 FETCH 1:* (FLAGS)\nREPEAT 60000 S: * {n} FETCH (FLAGS (\\Seen))\nS: A0002 OK done\n", fetchAll,
         50'000, 60'000},
        {"STORE on 1:* of 60,000 messages",
         "C: A0002 STORE 1:* +FLAGS (\\Deleted)\nREPEAT 60000 S: * {n} FETCH (FLAGS (\\Deleted))\n"
         "S: A0002 OK done\n",
         storeAll, 50'000, 60'000},
        {"three updates of other messages",
         "C: A0002 FETCH 5 (FLAGS)\nREPEAT 3 S: * {n} FETCH (FLAGS ())\nS: * 5 FETCH (FLAGS ())\n"
         "S: A0002 OK done\n",
         [](ImapSession &session) {
             return recordCount(session.fetch(SequenceSet::single(5), flagsRequest(), false));
         },
         3, 1},
        {"a fourth",
         "C: A0002 FETCH 5 (FLAGS)\nREPEAT 4 S: * {n} FETCH (FLAGS ())\nS: * 5 FETCH (FLAGS ())\n"
         "S: A0002 OK done\n",
         [](ImapSession &session) {
             return recordCount(session.fetch(SequenceSet::single(5), flagsRequest(), false));
         },
         3, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(afterSelect("S: * 60000 EXISTS\nS: A0001 OK selected\n" + c.exchange),
                          ScriptedPeerOptions::implicitTls());
        SessionOptions options = fastOptions();
        options.traceBytes = 0;
        options.limits.maxCommandUnaskedFetches = c.unaskedBound;
        auto session = selected(peer, options);
        expectCount(peer, *session, c.command, c.records);
    }
}

TEST(HostileServer, DestroyingTheSessionMidCommandFailsTheCommand)
{
    struct Case {
        const char *name;
        QString script;
        std::function<QCoro::Task<void>(ImapSession &)> command;
        bool untilPeerWaits; // a pending read: the peer has the command and says nothing
    };
    const QByteArray large(8 * kMiB, 'x');
    const Case cases[] = {
        {"during a read", "S: * PREAUTH ready\nC: A0001 NOOP\nWAIT\n",
         [](ImapSession &s) { return s.noop(); }, true},
        // The peer reads nothing, so the literal stays in our buffers.
        {"during a write", "S: * PREAUTH [CAPABILITY IMAP4rev1 LITERAL+] ready\nPACE 0\n",
         [&large](ImapSession &s) { return awaited(s.append(QStringLiteral("INBOX"), large)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, ScriptedPeerOptions::implicitTls());
        auto session = connectedTo(peer);
        QCoro::Task<void> pending = c.command(*session);
        if (c.untilPeerWaits) {
            ASSERT_TRUE(test::waitUntil([&] { return peer.paused(); }));
        }
        session.reset();
        try {
            runTask(std::move(pending));
            ADD_FAILURE() << "the command outlived its session";
        } catch (const net::NetError &e) {
            EXPECT_EQ(e.kind(), net::NetErrorKind::Closed);
        }
    }
}

TEST(HostileServer, ALargeAppendOutlastsItsIdleLimitOnlyWhileItProgresses)
{
    // A slow steady reader takes longer than the idle limit in all; a peer
    // that stops reading stalls the append.
    const QByteArray message = test::largeMessage();
    const QString append = QStringLiteral("C: A0001 APPEND INBOX {%1+}\n").arg(message.size());
    struct Case {
        const char *name;
        QString script;
        bool passes;
    };
    const Case cases[] = {
        {"a slow steady reader",
         "S: * PREAUTH [CAPABILITY IMAP4rev1 LITERAL+] ready\n" + QString::fromLatin1(test::kSlowSteadyReader) + append +
             QStringLiteral("SKIP %1\nS: A0001 OK [APPENDUID 7 1] done\n").arg(message.size() + 2),
         true},
        {"a reader that stops", "S: * PREAUTH [CAPABILITY IMAP4rev1 LITERAL+] ready\nPACE 0\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, ScriptedPeerOptions::implicitTls());
        SessionOptions options = fastOptions();
        options.writeTimeout = test::kLargeTransferIdleLimit;
        options.traceBytes = 0;
        auto session = connectedTo(peer, true, options);
        QElapsedTimer elapsed;
        elapsed.start();
        if (c.passes) {
            const std::optional<AppendUid> uid = runTask(session->append(QStringLiteral("INBOX"), message), 60s);
            EXPECT_GT(elapsed.elapsed(), 1000) << "the peer read faster than planned";
            ASSERT_TRUE(uid);
            EXPECT_EQ(uid->uidValidity, 7u);
            expectPlayed(peer);
            continue;
        }
        try {
            runTask(session->append(QStringLiteral("INBOX"), message), 60s);
            ADD_FAILURE() << "a stalled write succeeded";
        } catch (const net::NetError &e) {
            EXPECT_EQ(e.kind(), net::NetErrorKind::Timeout);
            EXPECT_EQ(e.stage(), net::NetStage::Command);
        }
        EXPECT_GE(elapsed.elapsed(), 1000);
        EXPECT_EQ(session->state(), ImapSession::State::Closed);
    }
}

TEST(HostileServer, ASelectRefusedWhileACommandRunsChangesNothing)
{
    ScriptedPeer peer(afterSelect(R"(
        S: * 3 EXISTS
        S: A0001 OK [READ-WRITE] selected
        C: A0002 NOOP
        WAIT
        S: A0002 OK done
    )"),
                      ScriptedPeerOptions::implicitTls());
    auto session = selected(peer);
    QCoro::Task<void> noop = session->noop();
    ASSERT_TRUE(test::waitUntil([&] { return peer.paused(); }));
    EXPECT_THROW(runTask(session->select(QStringLiteral("Archive"))), StateError);
    EXPECT_EQ(session->state(), ImapSession::State::Selected);
    EXPECT_EQ(session->exists(), 3u);
    peer.proceed();
    runTask(std::move(noop));
    expectPlayed(peer);
}

} // namespace
} // namespace veltrano::imap

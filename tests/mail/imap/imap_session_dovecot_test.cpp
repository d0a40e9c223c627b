// ImapSession against a real Dovecot on 127.0.0.2, where Dovecot treats the
// client (on 127.0.0.1) as remote: LOGIN is disabled before TLS and the
// greeting differs from the capabilities after sign-in.
#include "mail/imap/imap_session.h"

#include "core/errors.h"
#include "support/required_rig.h"
#include "support/async_test.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::imap {
namespace {

using test::DovecotServer;
using test::runTask;

// Credentials for every sign-in. SetUp registers kToken for kUser, and the sign-in test checks
// that none of these values reaches a session's trace.
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("secret");
const QString kToken = QStringLiteral("ya29.token-for-alice");

// Implicit connects straight to the TLS port. StartTls connects in the clear and upgrades. The
// sign-in test runs once in each mode.
enum class Tls { Implicit, StartTls };

// SASL PLAIN response: an empty authorization identity, NUL, user, NUL, password, all
// base64-encoded. For alice/secret that is the base64 of 12 bytes.
QByteArray plainResponse(const QString &user, const QString &password)
{
    return ('\0' + user.toUtf8() + '\0' + password.toUtf8()).toBase64();
}

// OAUTHBEARER response: the GS2 header "n,a=user," and then auth=Bearer with the token, framed by
// 0x01 bytes and ended by two of them, all base64-encoded.
QByteArray bearerResponse(const QString &user, const QString &token)
{
    return ("n,a=" + user.toUtf8() + ",\x01" "auth=Bearer " + token.toUtf8() + "\x01\x01").toBase64();
}

// The command is built outside any coroutine: GCC 12 destroys some
// temporaries of a co_await operand twice.
QCoro::Task<void> authenticateLines(ImapSession &session, ContinuationCommand command)
{
    co_await session.authenticate(std::move(command));
}

class DovecotSessionTest : public ::testing::Test {
protected:
    // Each test gets a fresh server, so folders and messages never carry over between tests. The
    // token is registered before any session connects.
    void SetUp() override
    {
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        DovecotServer::Options options;
        options.address = QStringLiteral("127.0.0.2");
        options.oauth = true;
        _server = std::make_unique<DovecotServer>(options);
        _server->acceptToken(kToken, kUser);
    }

    // Gives a session that is past TLS but not signed in. For StartTls the CAPABILITY after the
    // upgrade is needed because startTls empties the capability list learnt in the clear.
    std::unique_ptr<ImapSession> connected(Tls tls)
    {
        SessionOptions options;
        // The session trusts the rig's certificate; a session without this option refuses it, as
        // UntrustedCertificateFailsAsTls shows.
        options.tls = _server->clientTls();
        auto session = std::make_unique<ImapSession>(options);
        if (tls == Tls::Implicit) {
            runTask(session->connect(_server->host(), _server->implicitTlsPort(), true));
        } else {
            runTask(session->connect(_server->host(), _server->startTlsPort(), false));
            runTask(session->startTls());
            runTask(session->capability());
        }
        return session;
    }

    std::unique_ptr<ImapSession> signedIn(Tls tls = Tls::Implicit)
    {
        auto session = connected(tls);
        runTask(session->login(kUser, kPassword));
        return session;
    }

    std::unique_ptr<DovecotServer> _server;
};

class DovecotSignInTest : public DovecotSessionTest, public ::testing::WithParamInterface<Tls> {};

TEST_P(DovecotSignInTest, EveryMethodIsAcceptedAndRefusedAsTheServerExpects)
{
    // Each method pairs an attempt that must succeed with one that must be refused. Afterwards
    // both traces are searched for secrets.
    struct Method {
        const char *name;
        std::function<QCoro::Task<void>(ImapSession &)> good;
        std::function<QCoro::Task<void>(ImapSession &)> bad;
    };
    // Builds a raw AUTHENTICATE exchange. The first line is the command, each later line answers
    // the next continuation, and log is the text the session records in place of the lines.
    auto lines = [](QList<QByteArray> lines, const char *log) {
        return [lines, log](ImapSession &s) {
            return authenticateLines(s, ContinuationCommand{lines, QString::fromLatin1(log), {}});
        };
    };
    const QByteArray plain = plainResponse(kUser, kPassword);
    const QByteArray wrongPlain = plainResponse(kUser, QStringLiteral("wrong"));
    const QByteArray bearer = bearerResponse(kUser, kToken);
    const QByteArray wrongBearer = bearerResponse(kUser, QStringLiteral("expired"));
    const Method methods[] = {
        {"LOGIN", [](ImapSession &s) { return s.login(kUser, kPassword); },
         [](ImapSession &s) { return s.login(kUser, QStringLiteral("wrong")); }},
        {"PLAIN with SASL-IR", lines({"AUTHENTICATE PLAIN " + plain, "*"}, "AUTHENTICATE PLAIN (redacted)"),
         lines({"AUTHENTICATE PLAIN " + wrongPlain, "*"}, "AUTHENTICATE PLAIN (redacted)")},
        {"PLAIN without SASL-IR", lines({"AUTHENTICATE PLAIN", plain, "*"}, "AUTHENTICATE PLAIN (redacted)"),
         lines({"AUTHENTICATE PLAIN", wrongPlain, "*"}, "AUTHENTICATE PLAIN (redacted)")},
        {"XOAUTH2", [](ImapSession &s) { return s.authenticateXOAuth2(kUser, kToken); },
         [](ImapSession &s) { return s.authenticateXOAuth2(kUser, QStringLiteral("expired")); }},
        // RFC 7628: the error challenge is answered with "AQ==" (0x01).
        {"OAUTHBEARER", lines({"AUTHENTICATE OAUTHBEARER " + bearer, "AQ=="}, "AUTHENTICATE OAUTHBEARER (redacted)"),
         lines({"AUTHENTICATE OAUTHBEARER " + wrongBearer, "AQ=="}, "AUTHENTICATE OAUTHBEARER (redacted)")},
    };
    for (const Method &method : methods) {
        SCOPED_TRACE(method.name);
        // Each attempt uses a new connection, so a refusal shares no state with the success before
        // it.
        auto accepted = connected(GetParam());
        EXPECT_FALSE(accepted->isSignedIn());
        runTask(method.good(*accepted));
        EXPECT_TRUE(accepted->isSignedIn());
        EXPECT_TRUE(accepted->hasCapability(u"MOVE")) << "capabilities of the tagged OK";

        auto refused = connected(GetParam());
        try {
            runTask(method.bad(*refused));
            ADD_FAILURE() << "a wrong credential was accepted";
        } catch (const ImapProtocolError &e) {
            // A wrong answer to the error challenge would end in BAD.
            EXPECT_EQ(e.status(), StatusKind::No) << e.message().toStdString();
            EXPECT_EQ(e.code(), "AUTHENTICATIONFAILED");
            // For XOAUTH2 the server's JSON error, with status 401, must reach the error's
            // message.
            if (QByteArray(method.name) == "XOAUTH2") {
                EXPECT_TRUE(e.message().contains(QLatin1String("\"status\":\"401\""))) << e.message().toStdString();
            }
        }
        // A refused sign-in leaves the connection open and signed out, ready for another try.
        EXPECT_FALSE(refused->isSignedIn());
        EXPECT_TRUE(refused->isConnected());

        // Both traces are searched for the raw and base64 secrets, the wrong ones included. Every
        // AUTHENTICATE line must appear only as its log text.
        for (ImapSession *session : {accepted.get(), refused.get()}) {
            const QByteArray trace = session->trace().text();
            for (const QByteArray &secret : {kPassword.toUtf8(), kToken.toUtf8(), plain, wrongPlain, bearer,
                                              wrongBearer, QByteArray("expired")})
                EXPECT_FALSE(trace.contains(secret)) << trace.toStdString();
        }
    }
}

// Runs the sign-in test over each Tls mode, with readable instance names instead of numbers.
INSTANTIATE_TEST_SUITE_P(Tls, DovecotSignInTest, ::testing::Values(Tls::Implicit, Tls::StartTls),
                         [](const auto &info) { return info.param == Tls::Implicit ? "Implicit" : "StartTls"; });

TEST_F(DovecotSessionTest, StartTlsDiscardsWhatWasLearntInTheClear)
{
    SessionOptions options;
    options.tls = _server->clientTls();
    ImapSession session(options);
    runTask(session.connect(_server->host(), _server->startTlsPort(), false));
    EXPECT_FALSE(session.isEncrypted());
    EXPECT_TRUE(session.hasCapability(u"STARTTLS"));
    EXPECT_TRUE(session.hasCapability(u"LOGINDISABLED")) << "a remote client must see LOGINDISABLED";
    runTask(session.startTls());
    EXPECT_TRUE(session.isEncrypted());
    // After the upgrade nothing said in the clear counts, so the list stays empty until CAPABILITY
    // is sent again.
    EXPECT_TRUE(session.capabilities().isEmpty());
    runTask(session.capability());
    EXPECT_FALSE(session.hasCapability(u"LOGINDISABLED"));
    EXPECT_TRUE(session.hasCapability(u"AUTH=PLAIN"));
    // The greeting lacks what the sign-in's OK then announces.
    EXPECT_FALSE(session.hasCapability(u"UIDPLUS"));
    runTask(session.login(kUser, kPassword));
    EXPECT_TRUE(session.hasCapability(u"UIDPLUS"));
    EXPECT_TRUE(session.hasCapability(u"MOVE"));
}

TEST_F(DovecotSessionTest, UntrustedCertificateFailsAsTls)
{
    ImapSession session; // trusts only the system's CAs
    try {
        runTask(session.connect(_server->host(), _server->implicitTlsPort(), true));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const net::NetError &e) {
        EXPECT_EQ(e.kind(), net::NetErrorKind::Tls);
    }
    // A failed handshake leaves the session not connected rather than half open.
    EXPECT_FALSE(session.isConnected());
}

TEST_F(DovecotSessionTest, LoginWithALineBreakSendsNothing)
{
    auto session = connected(Tls::Implicit);
    // A snapshot of the trace. Any byte that login wrote, even a partial line, would make the
    // trace differ.
    const QByteArray before = session->trace().text();
    EXPECT_THROW(runTask(session->login(kUser, QStringLiteral("secret\r\nA0002 DELETE INBOX"))), ArgumentError);
    EXPECT_EQ(session->trace().text(), before) << "nothing may be sent";
    // The connection is untouched and still signs in.
    runTask(session->login(kUser, kPassword));
    EXPECT_TRUE(session->isSignedIn());
}

TEST_F(DovecotSessionTest, FoldersAndMessages)
{
    auto session = signedIn();
    // A two-level non-ASCII path checks that each level is encoded and that name() gives only the
    // last level.
    const QString german = QString::fromUtf8("Entwürfe/Größen");
    runTask(session->create(german));

    const QList<ListResponse> folders = runTask(session->list(QString(), QStringLiteral("*")));
    QStringList withRoles;
    bool foundGerman = false;
    for (const ListResponse &folder : folders) {
        // Special-use roles: the sorted list below must show that exactly these five folders carry
        // a role, one each.
        for (const char *role : {"\\Drafts", "\\Sent", "\\Trash", "\\Junk", "\\Archive"}) {
            if (folder.hasAttribute(QString::fromLatin1(role)))
                withRoles.append(folder.path + QLatin1Char('=') + QLatin1String(role));
        }
        if (folder.path == german) {
            foundGerman = true;
            EXPECT_EQ(folder.name(), QString::fromUtf8("Größen"));
            EXPECT_EQ(folder.encodedPath, "Entw&APw-rfe/Gr&APYA3w-en");
        }
    }
    withRoles.sort();
    EXPECT_EQ(withRoles, QStringList({"Archive=\\Archive", "Drafts=\\Drafts", "Junk=\\Junk", "Sent=\\Sent",
                                      "Trash=\\Trash"}));
    EXPECT_TRUE(foundGerman);

    const QByteArray message = test::testMessage(QStringLiteral("Grüße aus Köln"), QStringLiteral("Schöne Grüße."));
    // APPENDUID gives the uidValidity and the uid of the flagged message, which the steps below
    // work on.
    const auto appended = runTask(session->append(QStringLiteral("INBOX"), message, {QStringLiteral("\\Flagged")}));
    ASSERT_TRUE(appended.has_value());
    runTask(session->append(QStringLiteral("INBOX"), test::testMessage(QStringLiteral("Plain"))));

    const SelectedMailbox inbox = runTask(session->select(QStringLiteral("INBOX")));
    ASSERT_TRUE(inbox.uidValidity.has_value());
    // The uidValidity from APPEND must equal SELECT's; otherwise the uid could name a different
    // message.
    EXPECT_EQ(*inbox.uidValidity, appended->uidValidity);
    EXPECT_EQ(inbox.exists, 2u);
    // One message was appended, so the first number of the first range is its uid.
    const quint32 uid = appended->uids.ranges().front().first;

    // A non-ASCII term goes as a literal with CHARSET UTF-8.
    const SearchResult found = runTask(session->search(SearchCriteria().text(QString::fromUtf8("grüße")), true));
    EXPECT_EQ(found.numbers, QList<quint32>{uid});
    EXPECT_EQ(found.text(), QByteArray::number(uid));
    const SearchResult byHeader =
        runTask(session->search(SearchCriteria().header("Subject", QStringLiteral("Plain")), true));
    EXPECT_EQ(byHeader.numbers.size(), 1);

    FetchRequest structure;
    structure.uid = structure.flags = structure.rfc822Size = structure.bodyStructure = true;
    // Section "1" of a single-part plain-text message is its body, so the fetched bytes start with
    // the body text.
    structure.section("1");
    const auto records = runTask(session->fetch(SequenceSet::single(uid), structure, true));
    ASSERT_EQ(records.size(), 1);
    ASSERT_TRUE(records[0].bodyStructure);
    EXPECT_EQ(records[0].bodyStructure->subtype, "plain");
    EXPECT_EQ(records[0].rfc822Size, message.size());
    ASSERT_NE(records[0].section("1"), nullptr);
    EXPECT_TRUE(records[0].section("1")->bytes->startsWith("Sch\xc3\xb6ne"));
    FetchRequest flagsOnly;
    flagsOnly.uid = flagsOnly.flags = true;
    const auto after = runTask(session->fetch(SequenceSet::single(uid), flagsOnly, true));
    ASSERT_EQ(after.size(), 1);
    EXPECT_FALSE(after[0].hasFlag(u"\\Seen")) << "BODY.PEEK must not set \\Seen";
    EXPECT_TRUE(after[0].hasFlag(u"\\Flagged"));

    // The store is not silent, so it returns the FETCH responses the server sends back, which
    // carry the new flags.
    const auto stored = runTask(session->store(SequenceSet::single(uid), {StoreRequest::Mode::Add, {"\\Seen"}, false}, true));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].hasFlag(u"\\Seen"));

    const auto copied = runTask(session->copy(SequenceSet::single(uid), QStringLiteral("Trash"), true));
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->sourceUids, SequenceSet::single(uid));
    EXPECT_EQ(runTask(session->status(QStringLiteral("Trash"), {"MESSAGES"})).value("MESSAGES"), 1u);
    // A move into a missing folder must fail with NO and TRYCREATE. The error names the command
    // without its tag, and its message keeps the response code in front.
    try {
        runTask(session->move(SequenceSet::single(uid), QStringLiteral("Nowhere"), true));
        FAIL() << "a move into a missing folder succeeded";
    } catch (const ImapProtocolError &e) {
        EXPECT_EQ(e.status(), StatusKind::No);
        EXPECT_EQ(e.code(), "TRYCREATE");
        EXPECT_EQ(e.command(), "UID MOVE");
        EXPECT_TRUE(e.message().startsWith(QLatin1String("[TRYCREATE] "))) << e.message().toStdString();
    }
    EXPECT_TRUE(session->isConnected()) << "a NO leaves the session usable";
    const auto moved = runTask(session->move(SequenceSet::single(uid), QStringLiteral("Archive"), true));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->sourceUids, SequenceSet::single(uid));
    // Two messages were appended and one moved out, so INBOX holds one.
    EXPECT_EQ(session->exists(), 1u);

    const quint32 other = byHeader.numbers.front();
    // A silent STORE of \Deleted and then UID EXPUNGE remove only that uid: one expunge, and INBOX
    // is left empty.
    runTask(session->store(SequenceSet::single(other), {StoreRequest::Mode::Add, {"\\Deleted"}, true}, true));
    EXPECT_EQ(runTask(session->uidExpunge(SequenceSet::single(other))).size(), 1);
    EXPECT_EQ(session->exists(), 0u);

    EXPECT_EQ(runTask(session->status(QStringLiteral("Archive"), {"MESSAGES", "UNSEEN"})).value("MESSAGES"), 1u);
    runTask(session->rename(german, QStringLiteral("Renamed")));
    runTask(session->deleteMailbox(QStringLiteral("Renamed")));
    // Selecting the deleted folder fails, and the failed SELECT leaves the session Authenticated
    // rather than still in INBOX.
    EXPECT_THROW(runTask(session->select(QStringLiteral("Renamed"))), ImapProtocolError);
    EXPECT_EQ(session->state(), ImapSession::State::Authenticated);
}

TEST_F(DovecotSessionTest, IdleReportsMessagesAppendedElsewhere)
{
    // Two sessions, one for each TLS mode: the writer appends while the watcher idles on the
    // selected INBOX.
    auto watcher = signedIn();
    auto writer = signedIn(Tls::StartTls);
    const SelectedMailbox inbox = runTask(watcher->select(QStringLiteral("INBOX")));
    // One task runs the whole exchange, so the append starts only after IDLE is running and its
    // EXISTS cannot be missed.
    auto flow = [&]() -> QCoro::Task<IdleEvent> {
        co_await watcher->startIdle();
        co_await writer->append(QStringLiteral("INBOX"), test::testMessage(QStringLiteral("New mail")));
        IdleEvent event = co_await watcher->nextIdleEvent(10s);
        // Events of other kinds may come first and are skipped. Only Exists ends the loop, and
        // each wait is bounded by 10s.
        while (event.kind != IdleEvent::Kind::Exists)
            event = co_await watcher->nextIdleEvent(10s);
        co_await watcher->done();
        co_return event;
    };
    // The 20s bound covers the whole flow, which may include several 10s waits.
    const IdleEvent event = runTask(flow(), 20s);
    // The event reports the count before and after the new message: inbox.exists, then
    // inbox.exists + 1.
    EXPECT_EQ(event.previous, inbox.exists);
    EXPECT_EQ(event.count, inbox.exists + 1);
    EXPECT_EQ(watcher->state(), ImapSession::State::Selected);
    runTask(watcher->noop()); // usable after DONE
}

} // namespace
} // namespace veltrano::imap

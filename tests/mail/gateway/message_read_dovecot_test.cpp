// Opening messages appended to a real Dovecot, on both roads: the whole
// download of an ordinary account and the part-wise download of a Yahoo
// account (a host name the Yahoo rule matches, led to the same server by
// the alias proxy). Every read leaves its message unseen.

#include "support/dovecot_server.h"
#include "support/host_alias_proxy.h"
#include "support/read_fixtures.h"
#include "support/required_rig.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::DovecotServer;

constexpr qint64 kMiB = 1'048'576;
const QString kMalformedText = QStringLiteral(u"Grüße aus Köln ~~~ >>> ??? ÿÿÿ — the end.");

enum class Road { Whole, PartWise };

std::string roadName(const ::testing::TestParamInfo<Road> &info)
{
    return info.param == Road::Whole ? "Whole" : "PartWise";
}

// The fixtures in the order they are appended: UIDs 1 to 7.
enum Uid : qint64 { Plain = 1, Alternative, Pictures351, Pictures22221, Attachments150, Oversized, Malformed };

class DovecotReadTest : public GatewayFixture, public ::testing::WithParamInterface<Road> {
protected:
    // One server for both roads: reading changes nothing on it.
    static void SetUpTestSuite()
    {
        if (!DovecotServer::isInstalled())
            return;
        _server = std::make_unique<DovecotServer>();
        _pictures351 = test::picturesMessage(QStringLiteral("3, 5, 1"), {3 * kMiB, 5 * kMiB, kMiB});
        _pictures22221 = test::picturesMessage(QStringLiteral("2, 2, 2, 2, 1"),
                                               {2 * kMiB, 2 * kMiB, 2 * kMiB, 2 * kMiB, kMiB});
        const QList<QByteArray> messages = {
            test::plainMessage(QStringLiteral("Plain"), QStringLiteral(u"Grüße from a plain message.")),
            test::alternativeMessage(QStringLiteral("Alternative"), QStringLiteral("The plain version."),
                                     QStringLiteral("<p>The <b>HTML</b> version.</p>")),
            _pictures351.message,
            _pictures22221.message,
            test::attachmentsMessage(QStringLiteral("Files"), 150),
            test::messageOfSize(QStringLiteral("Too large"), 20'971'521),
            test::urlSafeBase64Message(QStringLiteral("Broken base64"), kMalformedText),
        };
        _validity = test::runTask(withSession([&](imap::ImapSession &session) -> QCoro::Task<quint32> {
            for (const QByteArray &message : messages) {
                auto appending = session.append(QStringLiteral("INBOX"), message);
                co_await std::move(appending);
            }
            auto selecting = session.select(QStringLiteral("INBOX"));
            const imap::SelectedMailbox inbox = co_await std::move(selecting);
            co_return inbox.uidValidity.value_or(0);
        }), 60s);
    }
    static void TearDownTestSuite() { _server.reset(); }

    void SetUp() override
    {
        GatewayFixture::SetUp();
        VELTRANO_REQUIRE_RIG(_server != nullptr, "dovecot is not installed");
    }

    // A session of the test's own, beside the gateway's.
    template <typename Body> static auto withSession(Body body) -> QCoro::Task<detail::BodyResult<Body, imap::ImapSession &>>
    {
        imap::SessionOptions o;
        o.tls = _server->clientTls();
        o.responseTimeout = 60s;
        imap::ImapSession session(o);
        auto connecting = session.connect(_server->host(), _server->implicitTlsPort(), true);
        co_await std::move(connecting);
        auto signingIn = session.login(QStringLiteral("alice"), QStringLiteral("secret"));
        co_await std::move(signingIn);
        auto running = body(session);
        co_return co_await std::move(running);
    }

    // Whether each message carries \Seen, in UID order.
    static QList<bool> seen()
    {
        return test::runTask(withSession([](imap::ImapSession &session) -> QCoro::Task<QList<bool>> {
            auto selecting = session.select(QStringLiteral("INBOX"));
            co_await std::move(selecting);
            imap::FetchRequest request;
            request.uid = request.flags = true;
            auto fetching = session.fetch(imap::SequenceSet::range(1, imap::SequenceSet::kStar), request, true);
            const QList<imap::FetchRecord> records = co_await std::move(fetching);
            QList<bool> out;
            for (const imap::FetchRecord &record : records)
                out << record.hasFlag(u"\\Seen");
            co_return out;
        }));
    }

    ClientAccount account() const
    {
        const QString host = GetParam() == Road::Whole ? _server->host() : QString::fromLatin1(test::kYahooTestHost);
        return passwordAccount(host, _server->implicitTlsPort());
    }

    MailGatewayOptions dovecotOptions()
    {
        MailGatewayOptions o = options(_server->clientTls());
        o.operationLimit = 60s; // sanitiser builds move megabytes slowly
        return o;
    }

    MailItem listed(qint64 uid) const
    {
        MailItem::Fields f;
        f.uid = uid;
        f.validity = _validity;
        f.folder = QStringLiteral("INBOX");
        f.subject = QStringLiteral("Listed");
        return MailItem(f);
    }

    // What Dovecot logged of each signed-in session at its end, in order,
    // once at least `atLeast` sessions have ended and every session that
    // signed in has (the log is written apart from the connections, so a
    // session may not have logged even its sign-in yet): how many content
    // fetches it served ("body_count=1 body_bytes=120").
    static QStringList endedSessionBodyFetches(qsizetype atLeast = 0)
    {
        QStringList fetches;
        const bool settled = test::waitUntil([&] {
            const QString log = _server->log();
            fetches.clear();
            for (const QString &line : log.split(QLatin1Char('\n'))) {
                if (const qsizetype at = line.indexOf(QLatin1String("body_count=")); at >= 0)
                    fetches << line.mid(at).section(QLatin1Char(' '), 0, 1);
            }
            return fetches.size() >= atLeast && log.count(QLatin1String("Login: user=<alice>")) == fetches.size();
        });
        EXPECT_TRUE(settled) << _server->log().toStdString();
        return fetches;
    }

    test::HostAliasProxy proxy;
    static inline std::unique_ptr<DovecotServer> _server;
    static inline test::PicturesMessage _pictures351;
    static inline test::PicturesMessage _pictures22221;
    static inline qint64 _validity = 0;
};

// Name, inline mark and whether the bytes came along, for each attachment.
QStringList shapes(const MailItem &item)
{
    QStringList out;
    for (const MailAttachment &a : item.attachments())
        out << a.name() + (a.isInline() ? QStringLiteral(" inline") : QString())
                + (a.bytes() ? QStringLiteral(" bytes") : QString());
    return out;
}

TEST_P(DovecotReadTest, EachMessageOpensWithinItsRoadsBudgetsAndStaysUnseen)
{
    const bool partWise = GetParam() == Road::PartWise;
    MailGateway gateway({}, dovecotOptions());

    const MailItem plain = test::runTask(gateway.read(account(), listed(Plain)), 30s);
    EXPECT_TRUE(plain.bodyLoaded());
    EXPECT_TRUE(plain.body().contains(u"Grüße from a plain message."_qs)) << plain.body().toStdString();
    EXPECT_FALSE(plain.formattedBody());
    EXPECT_EQ(shapes(plain), QStringList());

    // The readable body prefers the plain text where the download has it;
    // part-wise only the HTML is fetched. The formatted body is the HTML's.
    const MailItem alternative = test::runTask(gateway.read(account(), listed(Alternative)), 30s);
    EXPECT_TRUE(alternative.body().contains(partWise ? QLatin1String("The HTML version.")
                                                     : QLatin1String("The plain version.")))
        << alternative.body().toStdString();
    ASSERT_TRUE(alternative.formattedBody());
    EXPECT_TRUE(alternative.formattedBody()->contains(QLatin1String("HTML")));

    // Part-wise, pictures over 2 MiB stay behind and the budget of 8 MiB
    // holds four of 2 MiB; the whole download brings every one.
    const MailItem pictures351 = test::runTask(gateway.read(account(), listed(Pictures351)), 30s);
    const MailItem pictures22221 = test::runTask(gateway.read(account(), listed(Pictures22221)), 30s);
    if (partWise) {
        EXPECT_EQ(shapes(pictures351), QStringList({"p0.png inline", "p1.png inline", "p2.png inline bytes"}));
        EXPECT_EQ(shapes(pictures22221), QStringList({"p0.png inline bytes", "p1.png inline bytes",
                                                      "p2.png inline bytes", "p3.png inline bytes", "p4.png inline"}));
        EXPECT_EQ(pictures351.attachments()[0].size(), 3 * kMiB); // as the structure says
    } else {
        EXPECT_EQ(shapes(pictures351), QStringList({"p0.png inline bytes", "p1.png inline bytes", "p2.png inline bytes"}));
        EXPECT_EQ(shapes(pictures22221).size(), 5);
        EXPECT_EQ(pictures351.attachments()[0].bytes(), _pictures351.pictures[0]);
    }
    EXPECT_EQ(pictures351.attachments()[2].bytes(), _pictures351.pictures[2]);
    EXPECT_EQ(pictures351.attachments()[2].size(), _pictures351.pictures[2].size());
    EXPECT_EQ(pictures22221.attachments()[3].bytes(), _pictures22221.pictures[3]);

    const MailItem files = test::runTask(gateway.read(account(), listed(Attachments150)), 30s);
    EXPECT_EQ(files.attachments().size(), 100);
    EXPECT_TRUE(files.attachmentsTruncated());
    EXPECT_EQ(files.attachments().back().name(), "f99.pdf");
    EXPECT_TRUE(files.body().contains(QLatin1String("The files are attached.")));

    const MailItem malformed = test::runTask(gateway.read(account(), listed(Malformed)), 30s);
    EXPECT_TRUE(malformed.body().contains(kMalformedText)) << malformed.body().toStdString();
    const QList<Event> recovered = {{"imap_read_text_decode_failure", "plain_recovered"},
                                    {"imap_read_alternate_text_recovered", ""}};
    const QList<Event> all = events();
    EXPECT_TRUE(std::search(all.begin(), all.end(), recovered.begin(), recovered.end()) != all.end());
    EXPECT_EQ(all.contains(Event{"imap_read_raw_fallback", "part_text_decode"}), partWise);

    EXPECT_EQ(seen(), QList<bool>(7, false));
    test::runTask(gateway.closeBrowsing());
}

TEST_P(DovecotReadTest, AMessageOverTwentyMebibytesIsRefusedBeforeAnyContentIsFetched)
{
    const qsizetype ended = endedSessionBodyFetches().size();
    MailGateway gateway({}, dovecotOptions());
    EXPECT_EQ(outcomeOf(gateway.read(account(), listed(Oversized))),
              (Outcome{QStringLiteral("MailFailure"),
                       QStringLiteral("This message is larger than the current 20 MB download limit. Open it in "
                                      "webmail for now."),
                       false}));
    // The failure cost the pooled session, so Dovecot logged its end.
    EXPECT_EQ(endedSessionBodyFetches(ended + 1).mid(ended), QStringList({"body_count=0 body_bytes=0"}));

    // The same record counts the content fetch of a read that downloads.
    test::runTask(gateway.read(account(), listed(Plain)));
    test::runTask(gateway.closeBrowsing());
    const QStringList after = endedSessionBodyFetches(ended + 2).mid(ended + 1);
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(after.front().startsWith(QLatin1String("body_count=1 "))) << after.front().toStdString();
    EXPECT_EQ(seen(), QList<bool>(7, false));
}

INSTANTIATE_TEST_SUITE_P(Roads, DovecotReadTest, ::testing::Values(Road::Whole, Road::PartWise), roadName);

} // namespace
} // namespace veltrano::gateway

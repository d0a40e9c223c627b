/*
 * Tests GraphDraftApi::records, which reads a Drafts folder page by page through its next links,
 * fetches the internetMessageHeaders of each listed message that has the snapshot subject and
 * isDraft true, and turns those headers into GraphDraftRecords ordered by stableUid. Listed
 * messages with another subject, or not marked as drafts, are never fetched. Exceeding the page,
 * header or snapshot limits, a bad next link, a malformed entry, malformed snapshot headers or a
 * uid collision fails the whole listing with a code. InMemoryGet serves the 2,001-snapshot case
 * without HTTPS.
 */
#include "mail/graph/graph_draft_api.h"
#include "mail/graph/io_graph_draft_create_transport.h"
#include "mail/graph/io_graph_transports.h"

#include "../graph_test_support.h"
#include "draft_folder_fake.h"
#include "support/qt_printers.h"

#include <QTimeZone>

namespace veltrano::graph {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Reply = test::HttpsFake::Reply;

class GraphDraftRecordsTest : public GraphFixture {
protected:
    // Lists draftFolder with a 60 s limit on the whole listing.
    QList<GraphDraftRecord> list() { return test::runTask(api.records(token(), draftFolder), 60s); }
    Caught listFailure()
    {
        return catchGraph([&] { test::runTask(api.records(token(), draftFolder), 60s); });
    }
    // One snapshot "m1" with these headers on a single page.
    Caught failureOf(const HeaderList &headers)
    {
        folder.pages = {page({listed("m1")})};
        folder.headers = {{"m1", headerReply(headers)}};
        return listFailure();
    }

    DraftFolderFake folder{graph};
    GraphDraftApi api{std::make_shared<IoGraphDraftCreateTransport>(2s),
                      std::make_shared<IoGraphHttpTransport>(clock, 2s)};
};

TEST_F(GraphDraftRecordsTest, ListsSnapshotsAcrossPagesSortedByUidAndSkipsOtherMessages)
{
    const QString clock = marker('c') + QStringLiteral(":3");
    // Two parents joined by a comma; the clock header is added in lower case and is still read,
    // alongside Deleted set to 1.
    HeaderList full = snapshotHeaders('d', marker('1') + "," + marker('2'));
    full.append({{"x-veltrano-draft-clock", clock}, {"X-Veltrano-Draft-Deleted", "1"}});
    // On the first page, "other" has another subject and "sent" has isDraft false, so neither is
    // fetched; its next link uses the parenthesised folder form, which is followed.
    folder.pages = {
        page({listed("m/1"), listed("other", "Hello"), listed("sent", "Veltrano saved draft (do not send)", false)},
             folder.link(1, true)),
        page({listed("m2"), listed("plain")}),
    };
    // m2's createdDateTime cannot be parsed; the record is kept with no date instead of failing
    // the listing.
    QJsonObject noDate = listed("m2");
    noDate.insert("createdDateTime", "yesterday");
    folder.pages[1] = page({noDate, listed("plain")});
    // plain has the snapshot subject but no snapshot version header; its headers are fetched, but
    // it yields no record and no failure.
    folder.headers = {{"m/1", headerReply(full)},
                      {"m2", headerReply(snapshotHeaders())},
                      {"plain", headerReply({{"Subject", "Veltrano saved draft (do not send)"}})}};

    const QList<GraphDraftRecord> records = list();
    ASSERT_EQ(records.size(), 2);
    // Records come back ordered by stableUid, so which one is m/1 depends on the hash values.
    EXPECT_LT(records[0].uid, records[1].uid);
    const GraphDraftRecord &first = records[0].id == "m/1" ? records[0] : records[1];
    const GraphDraftRecord &second = records[0].id == "m/1" ? records[1] : records[0];
    EXPECT_EQ(first.uid, GraphDraftApi::stableUid("m/1"));
    EXPECT_EQ(first.draftId, marker('d'));
    EXPECT_EQ(first.revision, marker('b'));
    EXPECT_EQ(first.parents, QStringList({marker('1'), marker('2')}));
    ASSERT_TRUE(first.clock);
    EXPECT_EQ(first.clock->encode(), clock);
    EXPECT_TRUE(first.deleted);
    // 05:06:07 at +02:00 becomes 03:06:07 in UTC.
    EXPECT_EQ(first.createdDateTime, QDateTime(QDate(2026, 3, 4), QTime(3, 6, 7), QTimeZone::utc()));
    EXPECT_TRUE(second.parents.isEmpty());
    EXPECT_FALSE(second.clock);
    EXPECT_FALSE(second.deleted);
    EXPECT_FALSE(second.createdDateTime);

    QStringList targets;
    for (const auto &request : graph.requests())
        targets.append(QString::fromLatin1(request.target));
    // The first request carries $top=100 and a $select of the four listed fields; the second page
    // is fetched from the next link.
    EXPECT_EQ(targets.first(),
              "/v1.0/me/mailFolders/drafts%2F1/messages?%24top=100&%24select=id%2Csubject%2CisDraft%2CcreatedDateTime")
        << targets.first().toStdString();
    EXPECT_TRUE(targets.contains("/v1.0/me/messages/m%2F1?%24select=internetMessageHeaders"));
    // Five requests: two pages plus header fetches for m/1, m2 and plain.
    EXPECT_EQ(targets.size(), 5) << "two pages and three header requests; other subjects and non-drafts never fetched";
}

TEST_F(GraphDraftRecordsTest, ReadsAtMostTwentyOnePages)
{
    // 21 pages, each of the first 20 linking to the next; all 21 are read and none holds a
    // message.
    for (int i = 0; i < 21; ++i)
        folder.pages.append(page({}, i < 20 ? folder.link(i + 1) : QString()));
    EXPECT_TRUE(list().isEmpty());
    EXPECT_EQ(graph.requests().size(), 21);

    // Giving the 21st page a next link as well makes the listing fail as draft_folder_too_large.
    folder.pages[20] = page({}, folder.link(21));
    EXPECT_EQ(listFailure(), caught("draft_folder_too_large"));
}

TEST_F(GraphDraftRecordsTest, StableUidIsFnv1aWithZeroMappedToOneAndCollisionsFailTheListing)
{
    // With no bytes hashed, the result is the FNV-1a offset basis.
    EXPECT_EQ(GraphDraftApi::stableUid(""), 2166136261u);
    EXPECT_EQ(GraphDraftApi::stableUid("a"), 0xe40c292cu);
    EXPECT_EQ(GraphDraftApi::stableUid("z-ymew4pb"), 1u) << "its FNV-1a value is 0";
    // Two ids with equal hashes, checked here so that the listing below meets a real collision.
    ASSERT_EQ(GraphDraftApi::stableUid("msg-1122789"), GraphDraftApi::stableUid("msg-1339192"));

    folder.pages = {page({listed("msg-1122789"), listed("msg-1339192")})};
    folder.headers = {{"msg-1122789", headerReply(snapshotHeaders('1'))},
                      {"msg-1339192", headerReply(snapshotHeaders('2'))}};
    // Two snapshots with the same uid fail the listing rather than one of them being dropped.
    EXPECT_EQ(listFailure(), caught("draft_identity_collision"));
}

TEST_F(GraphDraftRecordsTest, MalformedSnapshotHeadersFailTheWholeListing)
{
    // Copies the well-formed snapshot headers, leaving out the one named by dropped, then appends
    // extra.
    const auto with = [](const HeaderList &extra, const QString &dropped = {}) {
        HeaderList headers;
        for (const auto &header : snapshotHeaders())
            if (header.first != dropped)
                headers.append(header);
        headers.append(extra);
        return headers;
    };
    // Changes one header's value by dropping that header and appending the new pair.
    const auto replaced = [&](const QString &name, const QString &value) { return with({{name, value}}, name); };
    // A repeated header fails even in another case, and a repeated Revision reports that header as
    // missing. Also failing: empty parents, a trailing comma, 17 parents, an upper-case marker id,
    // a one-character revision, Deleted "yes", a clock count of 0, and 252 Received headers, which
    // with the 5 snapshot headers make 257.
    const struct {
        HeaderList headers;
        Caught expected;
    } cases[] = {
        {replaced("X-Veltrano-Graph-Snapshot-Version", "2"), caught("invalid_draft_headers")},
        {with({{"x-veltrano-graph-snapshot-version", "1"}}), caught("invalid_draft_headers")},
        {with({}, "X-Veltrano-Draft-ID"), caught("missing_x_veltrano_draft_id")},
        {with({{"X-VELTRANO-DRAFT-REVISION", marker('e')}}), caught("missing_x_veltrano_draft_revision")},
        {with({}, "X-Veltrano-Draft-Parents"), caught("missing_x_veltrano_draft_parents")},
        {replaced("X-Veltrano-Draft-Parents", ""), caught("invalid_draft_headers")},
        {replaced("X-Veltrano-Draft-Parents", marker('1') + ","), caught("invalid_draft_headers")},
        {replaced("X-Veltrano-Draft-Parents", QStringList(17, marker('1')).join(',')), caught("invalid_draft_headers")},
        {replaced("X-Veltrano-Draft-ID", marker('A')), caught("invalid_draft_headers")},
        {replaced("X-Veltrano-Draft-Revision", "b"), caught("invalid_draft_headers")},
        {with({{"X-Veltrano-Draft-Deleted", "yes"}}), caught("invalid_draft_headers")},
        {with({{"X-Veltrano-Draft-Deleted", "1"}, {"X-Veltrano-Draft-Deleted", "1"}}), caught("invalid_draft_headers")},
        {with({{"X-Veltrano-Draft-Clock", marker('c') + ":1"}, {"X-Veltrano-Draft-Clock", marker('c') + ":1"}}),
         caught("invalid_draft_headers")},
        {with({{"X-Veltrano-Draft-Clock", marker('c') + ":0"}}), caught("invalid_draft_headers")},
        {with(HeaderList(252, {"Received", "x"})), caught("invalid_draft_headers")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failureOf(c.headers), c.expected) << c.expected.code.toStdString();
    // 256 headers are still read.
    folder.headers = {{"m1", headerReply(with(HeaderList(251, {"Received", "x"})))}};
    EXPECT_EQ(list().size(), 1);
}

TEST_F(GraphDraftRecordsTest, BadPagesAndAnswersFailWithTheirCodes)
{
    const QString origin = graph.origin();
    const QString other = QStringLiteral("https://elsewhere.example/v1.0/me/mailFolders/drafts%2F1/messages");
    // Next links to another folder in either form, to another host, over http or not given as a
    // string give invalid_next_page; a non-array value, an entry without an id, a non-object entry
    // or more than 100 entries give invalid_draft_index; a top-level array or invalid UTF-8 gives
    // invalid_draft_response; an 8193-character id gives invalid_id.
    const struct {
        QByteArray page;
        Caught expected;
    } cases[] = {
        {page({}, origin + "/v1.0/me/mailFolders/inbox/messages?page=1"), caught("invalid_next_page")},
        {page({}, origin + "/v1.0/me/mailFolders('inbox')/messages?page=1"), caught("invalid_next_page")},
        {page({}, other), caught("invalid_next_page")},
        {page({}, QString(folder.link(1)).replace("https:", "http:")), caught("invalid_next_page")},
        {R"({"value":[],"@odata.nextLink":5})", caught("invalid_next_page")},
        {R"({"value":{}})", caught("invalid_draft_index")},
        {R"({"value":[{"subject":"x"}]})", caught("invalid_draft_index")},
        {R"({"value":[7]})", caught("invalid_draft_index")},
        {page(QJsonArray::fromStringList(QStringList(101, "x"))), caught("invalid_draft_index")},
        {"[]", caught("invalid_draft_response")},
        {"{\"value\":[],\"x\":\"\xff\"}", caught("invalid_draft_response")},
        {page({listed(QString(8193, QLatin1Char('i')))}), caught("invalid_id")},
    };
    for (const auto &c : cases) {
        folder.pages = {c.page};
        EXPECT_EQ(listFailure(), c.expected) << c.page.left(120).toStdString();
    }

    // A missing snapshot's headers fail the listing with their status.
    folder.pages = {page({listed("gone")})};
    EXPECT_EQ(listFailure(), caught("http_404", 404));
    // With no pages left, the first page request itself gets 404.
    folder.pages.clear();
    EXPECT_EQ(listFailure(), caught("http_404", 404)) << "on the page itself";
    // An empty folder id fails as invalid_id.
    EXPECT_EQ(catchGraph([&] { test::runTask(api.records(token(), QString())); }), caught("invalid_id"));
}

// Without the network: 2,001 header requests over HTTPS would take long.
class InMemoryGet : public GraphHttpTransport {
public:
    QCoro::Task<GraphHttpResponse> get(QUrl uri, QString, qint64) override
    {
        const QUrlQuery query(uri);
        if (uri.path().startsWith("/v1.0/me/messages/"))
            co_return GraphHttpResponse{200, headers, std::nullopt};
        const int number = query.hasQueryItem("page") ? query.queryItemValue("page").toInt() : 0;
        co_return GraphHttpResponse{200, pages.value(number), std::nullopt};
    }

    QList<QByteArray> pages;
    QByteArray headers;
};

TEST_F(GraphDraftRecordsTest, StopsAtTwoThousandSnapshots)
{
    const auto memory = std::make_shared<InMemoryGet>();
    memory->headers = headerJson(snapshotHeaders());
    // Spreads count ids s0, s1, … over 21 pages of up to 100, with the first 20 linking onward;
    // 2000 fills 20 pages and leaves the 21st empty, while 2001 puts one id on it.
    const auto fill = [&](int count) {
        memory->pages.clear();
        for (int p = 0; p < 21; ++p) {
            QJsonArray entries;
            for (int i = 0; i < 100 && p * 100 + i < count; ++i)
                entries.append(listed(QStringLiteral("s%1").arg(p * 100 + i)));
            memory->pages.append(page(entries, p < 20 ? folder.link(p + 1) : QString()));
        }
    };
    // The create transport goes unused here; every GET is answered from memory.
    GraphDraftApi inMemory{std::make_shared<IoGraphDraftCreateTransport>(2s), memory};
    fill(2000);
    EXPECT_EQ(test::runTask(inMemory.records(token(), draftFolder)).size(), 2000);
    fill(2001);
    // One snapshot past 2000 fails with draft_history_limit, even though the page count stays
    // within 21.
    EXPECT_EQ(catchGraph([&] { test::runTask(inMemory.records(token(), draftFolder)); }),
              caught("draft_history_limit"));
}

} // namespace
} // namespace veltrano::graph

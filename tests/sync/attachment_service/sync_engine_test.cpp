// The draft-attachment download client against a small fake blob service:
// the address rule, the binding to one workspace, and every way a download
// can fail without storing anything.

#include "../../data/drafts/drafts_fixture.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "data/settings/client_store.h"
#include "support/blob_service_fake.h"
#include "support/test_certificates.h"
#include "sync/attachment_service/sync_engine.h"
#include "sync/attachment_service/sync_failure.h"

namespace veltrano {
namespace {

using test::BlobServiceFake;
using test::HttpsFake;
using test::runTask;

// Sentence that every rejected endpoint must carry. The endpoint test expects it with status 0,
// which outcomeOf produces only from a SyncFailure; a plain Failure would give -1.
const QString httpsOnly =
    QStringLiteral("Use an HTTPS service address. HTTP is allowed only on this computer for development.");

// The id is 32 copies of idFill, so different fill characters give distinct ids within one fake.
// The expected hash is the hex SHA-256 of bytes and the size is bytes.size(), so the download must
// match both before it is accepted.
DraftAttachment attachmentOf(const QByteArray &bytes, char idFill = 'a')
{
    return DraftAttachment(QString(32, QChar::fromLatin1(idFill)), QStringLiteral("notes.txt"),
                           encoding::hexEncode(crypto::sha256(bytes)), bytes.size());
}

// Result of a call reduced to plain values, so whole outcomes compare with EXPECT_EQ. The
// defaulted equality compares both the sentence and the status.
struct Outcome {
    QString sentence; // empty: no failure
    // HTTP status from a SyncFailure, -1 for any other Failure, and 0 when nothing was thrown or
    // the SyncFailure carried no status.
    int status = 0;
    bool operator==(const Outcome &) const = default;
};

// Lets gtest print a mismatched Outcome as the quoted sentence followed by the status.
void PrintTo(const Outcome &outcome, std::ostream *out)
{
    *out << '"' << outcome.sentence.toStdString() << "\" " << outcome.status;
}

// The SyncFailure handler comes first, so its own status is kept. Any exception that is not a
// Failure is not caught and escapes to gtest, which fails the test.
template <typename F> Outcome outcomeOf(F &&f)
{
    try {
        f();
    } catch (const SyncFailure &e) {
        return {e.message(), e.status()};
    } catch (const Failure &e) {
        return {e.message(), -1};
    }
    return {};
}

TEST(SyncApiEndpoint, HttpsOrLoopbackHttpWithoutPathQueryFragmentOrUser)
{
    const struct {
        const char *address;
        bool accepted;
    } cases[] = {
        {"https://blobs.example.org", true},
        {"  https://blobs.example.org/  ", true},
        {"https://blobs.example.org:8443/", true},
        {"http://localhost:8080", true},
        {"http://127.0.0.1:1/", true},
        {"http://[::1]:9000", true},
        {"http://blobs.example.org", false},
        {"http://127.0.0.2", false},
        {"https://blobs.example.org/v2", false},
        {"https://blobs.example.org/?a=b", false},
        {"https://blobs.example.org/#top", false},
        {"https://user:pw@blobs.example.org", false},
        {"ftp://blobs.example.org", false},
        {"https:blobs", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        // validateEndpoint is static and reports refusal only by throwing, so returning normally
        // yields the empty Outcome.
        const Outcome outcome = outcomeOf([&] { SyncApi::validateEndpoint(QString::fromUtf8(c.address)); });
        EXPECT_EQ(outcome, (c.accepted ? Outcome{} : Outcome{httpsOnly, 0}));
    }
}

// Adds a ClientStore in the drafts fixture's temporary directory, sharing its cipher and clock,
// next to the fixture's attachment repository.
class BlobDownloads : public test::DraftsFixture {
protected:
    void SetUp() override
    {
        // Opens the drafts side first; the store below uses the same directory, cipher and clock.
        open();
        store = std::make_unique<ClientStore>(_dir.filePath(QStringLiteral("client-data.db")), cipher, clock);
    }
    void TearDown() override { store->close(); }
    // The token must equal the one the fake was built with, or every request would be
    // unauthorised.
    SyncConnection connection(const QString &workspace = QStringLiteral("ws-1")) const
    {
        return {blobs.endpoint(), workspace, QStringLiteral("device-1"), QStringLiteral("token-1")};
    }
    // A fresh SyncEngine is built for each call. Anything carried between downloads therefore
    // lives only in the store, such as the workspace binding, or in the repository, such as blobs
    // already stored.
    Outcome download(const QList<DraftAttachment> &files, const QString &workspace = QStringLiteral("ws-1"))
    {
        return outcomeOf([&] {
            SyncEngine engine(*store, *repository, connection(workspace),
                              test::TestCertificates::instance().clientConfiguration());
            runTask(engine.downloadAttachments(files));
        });
    }

    // Built with the same bearer token that connection() sends.
    BlobServiceFake blobs{QStringLiteral("token-1")};
    std::unique_ptr<ClientStore> store;
};

TEST_F(BlobDownloads, StoresVerifiedBlobsOnceAndBindsTheWorkspace)
{
    const QByteArray bytes("meeting notes\n");
    const DraftAttachment file = attachmentOf(bytes);
    // Makes the fake serve these bytes at the blob path derived from the attachment id.
    blobs.put(file.id(), bytes);
    EXPECT_EQ(download({file}), Outcome{});
    EXPECT_EQ(runTask(repository->readAttachment(file)), bytes);
    ASSERT_EQ(blobs.requests().size(), 1);
    const HttpsFake::Request request = blobs.requests().front();
    EXPECT_EQ(request.verb, "GET");
    EXPECT_EQ(request.path, BlobServiceFake::blobPath(file.id()));
    EXPECT_EQ(request.header("authorization"), "Bearer token-1");
    // Every blob GET carries the draft format header with value "4".
    EXPECT_EQ(request.header("x-veltrano-draft-format"), "4");
    // The first successful download binds the store to the endpoint joined to the workspace with a
    // slash.
    EXPECT_EQ(store->syncMeta(QStringLiteral("binding")), blobs.endpoint() + QStringLiteral("/ws-1"));

    // Stored already: verified, not fetched again.
    EXPECT_EQ(download({file}), Outcome{});
    // The second call checks the stored copy and sends no request, so the count stays at one.
    EXPECT_EQ(blobs.requests().size(), 1);

    // Another workspace, or the same one at another address, is refused
    // before any request.
    const QString otherLibrary = QStringLiteral(
        "This local library belongs to a different sync workspace. Reconnect to the original workspace.");
    // ws-2 differs from the recorded binding, so the call fails with status 0 before any request
    // is made.
    EXPECT_EQ(download({attachmentOf("x", 'b')}, QStringLiteral("ws-2")), (Outcome{otherLibrary, 0}));
    // Same workspace name but a different address is also refused, because the whole
    // endpoint-plus-workspace string is compared.
    store->setSyncMeta(QStringLiteral("binding"), QStringLiteral("https://elsewhere.example/ws-1"));
    EXPECT_EQ(download({attachmentOf("x", 'b')}), (Outcome{otherLibrary, 0}));
    EXPECT_EQ(blobs.requests().size(), 1);
}

TEST_F(BlobDownloads, HostileAnswersFailWithTheirSentenceAndStoreNothing)
{
    // One hundred bytes, so 100 is the size the download must reach exactly.
    const QByteArray bytes(100, 'z');
    const DraftAttachment file = attachmentOf(bytes);
    const QString path = BlobServiceFake::blobPath(file.id());
    const QString failed = QStringLiteral("Attachment transfer failed. Your draft remains saved.");
    const QString tooLarge = QStringLiteral("Attachment response exceeded its expected size.");
    // A short 404 page gives the transfer sentence with status 404, but a 4,097-byte error page is
    // refused as oversized. A 101-byte body is oversized and a 99-byte body is incomplete. A 302
    // is reported with its status and not followed. Same-length other bytes fail the hash check as
    // a plain Failure (-1). A connection closed before the head is reported as interrupted.
    const struct {
        const char *name;
        HttpsFake::Reply reply;
        Outcome expected;
    } cases[] = {
        {"404", HttpsFake::Reply(404).body("missing"), {failed, 404}},
        {"404 with a long page", HttpsFake::Reply(404).body(QByteArray(4'097, 'e')), {tooLarge, 0}},
        {"one byte more", HttpsFake::Reply(200).body(bytes + "z"), {tooLarge, 0}},
        {"one byte less", HttpsFake::Reply(200).body(bytes.left(99)),
         {QStringLiteral("Attachment download was incomplete."), 0}},
        {"redirect", HttpsFake::Reply::redirect(302, QStringLiteral("https://localhost/elsewhere")), {failed, 302}},
        {"other bytes", HttpsFake::Reply(200).body(QByteArray(100, 'y')),
         {QStringLiteral("Attachment content did not match the draft."), -1}},
        {"dropped", HttpsFake::Reply(200).closeBeforeHead(),
         {QStringLiteral("Attachment transfer interrupted. Retry when connected."), 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Re-routes the blob path to this case's reply before each download.
        blobs.http().route("GET", path, c.reply);
        EXPECT_EQ(download({file}), c.expected);
        // Each failure, including a body of the right size with the wrong hash, leaves nothing in
        // the repository.
        EXPECT_FALSE(repository->hasAttachment(file));
    }
    // The redirect was not followed.
    for (const HttpsFake::Request &request : blobs.requests())
        EXPECT_EQ(request.path, path);
}

// Three files where the middle one is absent from the fake.
TEST_F(BlobDownloads, TheFirstFailureEndsTheCallAndKeepsWhatWasStored)
{
    const QByteArray one("first file");
    const QByteArray two("second file");
    const DraftAttachment first = attachmentOf(one, 'a');
    const DraftAttachment second = attachmentOf(two, 'b');
    const DraftAttachment third = attachmentOf("third", 'c');
    blobs.put(first.id(), one);
    blobs.put(third.id(), "third");
    // The second file was never put, so the fake answers 404 and the call stops there with that
    // status.
    EXPECT_EQ(download({first, second, third}).status, 404);
    EXPECT_TRUE(repository->hasAttachment(first));
    EXPECT_FALSE(repository->hasAttachment(third));
    // Only the first and second files were requested; the third was never attempted, though the
    // first stays stored.
    EXPECT_EQ(blobs.requests().size(), 2);
}

// Uploads go through SyncApi directly, without a SyncEngine or workspace binding.
TEST_F(BlobDownloads, UploadsAreAcknowledgedOnlyWithTheRecordsOwnValues)
{
    const QByteArray bytes("upload me");
    const DraftAttachment file = attachmentOf(bytes);
    const SyncApi api(QUrl(blobs.endpoint()), QStringLiteral("token-1"),
                      test::TestCertificates::instance().clientConfiguration());
    EXPECT_EQ(outcomeOf([&] { runTask(api.transferAttachment(file, bytes)); }), Outcome{});
    // Ten bytes against a record of size 9 is refused before the acknowledgement is trusted.
    EXPECT_EQ(outcomeOf([&] { runTask(api.transferAttachment(file, bytes + "!")); }),
              (Outcome{QStringLiteral("Attachment size changed."), 0}));
    // The acknowledgement keeps the right size 9 but a foreign id and hash, and that alone is
    // enough to reject it.
    blobs.http().route("POST", BlobServiceFake::blobPath(file.id()),
                       HttpsFake::Reply::json(200, R"({"id":"x","size":9,"sha256":"y"})"));
    EXPECT_EQ(outcomeOf([&] { runTask(api.transferAttachment(file, bytes)); }),
              (Outcome{QStringLiteral("Invalid attachment acknowledgement."), 0}));
}

} // namespace
} // namespace veltrano

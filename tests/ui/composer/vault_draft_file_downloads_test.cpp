// The composer's file downloads through the connection stored in secure
// storage: none stored asks to reconnect; a stored one reaches the blob
// service.

#include "../../data/drafts/drafts_fixture.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "data/settings/client_store.h"
#include "support/blob_service_fake.h"
#include "support/memory_secure_store.h"
#include "support/test_certificates.h"
#include "sync/attachment_service/sync_failure.h"
#include "ui/composer/vault_draft_file_downloads.h"

namespace veltrano::composer {
namespace {

using test::runTask;

// Puts a real ClientStore in the drafts fixture's directory and gives VaultDraftFileDownloads an
// in-memory secure store, so each test controls whether a stored connection exists.
class VaultDownloads : public test::DraftsFixture {
protected:
    void SetUp() override
    {
        open();
        store = std::make_unique<ClientStore>(_dir.filePath(QStringLiteral("client-data.db")), cipher, clock);
    }
    void TearDown() override { store->close(); }
    // Runs one download with a new downloads object and returns the SyncFailure message, or an
    // empty string when it succeeds.
    QString failureOf(const QList<DraftAttachment> &files)
    {
        VaultDraftFileDownloads downloads(vault, *store, *repository,
                                          test::TestCertificates::instance().clientConfiguration());
        try {
            runTask(downloads.download(files));
        } catch (const SyncFailure &e) {
            return e.message();
        }
        return {};
    }

    MemorySecureStore secure;
    SyncVault vault{secure};
    std::unique_ptr<ClientStore> store;
};

TEST_F(VaultDownloads, WithoutAStoredConnectionAsksToReconnectThenUsesTheStoredOne)
{
    const QByteArray bytes("agenda");
    // The descriptor's hash is the hex SHA-256 of the bytes and its size is their length, so the
    // fake service's copy of the same bytes matches it.
    const DraftAttachment file(QString(32, u'a'), QStringLiteral("agenda.txt"),
                               encoding::hexEncode(crypto::sha256(bytes)), bytes.size());
    EXPECT_EQ(failureOf({file}), "Reconnect to your paired workspace to download these files.");

    test::BlobServiceFake blobs(QStringLiteral("t0ken"));
    blobs.put(file.id(), bytes);
    // Stores the connection as JSON under the vault's key, pointing at the fake service and using
    // the token the fake was created with.
    runTask(secure.write(QString::fromUtf16(SyncVault::kKey),
                         QStringLiteral(R"({"endpoint":"%1","workspaceId":"w","deviceId":"d","token":"t0ken"})")
                             .arg(blobs.endpoint())));
    EXPECT_EQ(failureOf({file}), QString());
    // The downloaded bytes can then be read back through the repository.
    EXPECT_EQ(runTask(repository->readAttachment(file)), bytes);
}

} // namespace
} // namespace veltrano::composer

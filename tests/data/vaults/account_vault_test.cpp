/*
 * Tests AccountVault over an in-memory secure store. They cover an absent key, an empty list and a
 * list long enough to be split across several raw slots, and a stored value that is not a valid
 * account list must fail the whole read with TypeError or FormatError. Two updates and a plain
 * write started together must all take effect, neither rename may be lost, and the write must land
 * after the updates. A change that throws, or a store write that fails, must leave the stored list
 * as it was.
 */
#include "core/errors.h"
#include "data/vaults/account_vault.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// The raw slot name the vault keeps its list under; the tests read and seed rawSlots under it
// directly to see or damage what the vault stored.
const QString kKey = QStringLiteral("veltrano.accounts.v1");

// Every field is derived from the id, so two calls with the same id build equal accounts, which
// the final read of the failure test relies on; a long token only inflates the serialized size.
ClientAccount account(const QString &id, const QString &token = QString())
{
    return ClientAccount({
        .id = id,
        .email = id + "@example.com",
        .name = "Name " + id,
        .username = id,
        .imapHost = "imap.example.com",
        .smtpHost = "smtp.example.com",
        .imapPort = 993,
        .smtpPort = 465,
        .authentication = MailAuthentication::oauth2,
        .oauthProvider = "google",
        .oauthAccessToken = token,
        .oauthRefreshToken = "refresh-" + id,
        .oauthExpiresAtEpochSeconds = 1'900'000'000,
    });
}

TEST(AccountVault, AbsentEmptyAndLargeLists)
{
    MemorySecureStore store;
    const AccountVault vault(store);
    EXPECT_TRUE(test::runTask(vault.read()).isEmpty()) << "an absent key means no accounts";

    test::runTask(vault.write({}));
    // An empty write still creates the key, holding an empty JSON array, instead of leaving it
    // absent.
    EXPECT_EQ(store.rawSlots().value(kKey), QStringLiteral("[]"));
    EXPECT_TRUE(test::runTask(vault.read()).isEmpty());

    // Long OAuth tokens take the list past one secure-storage slot.
    const QList<ClientAccount> accounts = {account("a", QString(3000, 'x')), account("b", QString(1500, 'y')),
                                           account("c")};
    test::runTask(vault.write(accounts));
    // Tokens of 3000 and 1500 characters push the serialized list past one slot, so the store must
    // now hold more than two raw entries.
    ASSERT_GT(store.rawSlots().size(), 2) << "the value was split into chunks";
    EXPECT_EQ(test::runTask(vault.read()), accounts);
    // A fresh vault has only the store to go on, so it must reassemble the chunks itself.
    EXPECT_EQ(test::runTask(AccountVault(store).read()), accounts) << "another vault on the same store";

    // A short value written after a chunked one must read back alone, so the chunks of the longer
    // value are not picked up again.
    test::runTask(vault.write({accounts[2]}));
    EXPECT_EQ(test::runTask(vault.read()), QList<ClientAccount>{accounts[2]});
}

TEST(AccountVault, ADamagedValueFailsTheWholeRead)
{
    // typeError picks the expected exception: true for valid JSON of the wrong shape, false for
    // text that is not JSON at all.
    struct Case {
        QString stored;
        bool typeError;
    } const cases[] = {
        {"not json", false},
        {"{}", true},
        {"[1]", true},
        {R"([{"id":"a"}])", true},
    };
    for (const Case &c : cases) {
        MemorySecureStore store;
        store.rawSlots()[kKey] = c.stored;
        const AccountVault vault(store);
        try {
            test::runTask(vault.read());
            // Reaching this line means the read returned normally, which counts as a failure for
            // every case.
            ADD_FAILURE() << "read " << c.stored.toStdString();
        } catch (const TypeError &) {
            EXPECT_TRUE(c.typeError) << c.stored.toStdString();
        } catch (const FormatError &) {
            EXPECT_FALSE(c.typeError) << c.stored.toStdString();
        }
    }
}

TEST(AccountVault, InterleavedUpdatesOfDifferentAccountsBothSurvive)
{
    MemorySecureStore store;
    const AccountVault vault(store);
    test::runTask(vault.write({account("a"), account("b")}));

    // Each rename is a read-modify-write through update, changing only the account with the
    // matching id and keeping the rest.
    auto rename = [&](QString id, QString name) -> QCoro::Task<void> {
        const AccountVault::Change change = [id, name](QList<ClientAccount> accounts) {
            for (ClientAccount &a : accounts) {
                if (a.id() == id)
                    a = a.withName(name);
            }
            return accounts;
        };
        co_await vault.update(change);
    };
    auto both = [&]() -> QCoro::Task<void> {
        // Both flows start before either has read: every store operation
        // completes on a later turn of the event loop.
        auto first = rename("a", "First");
        auto second = rename("b", "Second");
        // If an update read the two-account list before this write and stored its result after it,
        // account c would be lost and the count below would be 2.
        auto third = vault.write({account("a"), account("b"), account("c")});
        co_await std::move(first);
        co_await std::move(second);
        co_await std::move(third);
    };
    test::runTask(both());
    const QList<ClientAccount> stored = test::runTask(vault.read());
    ASSERT_EQ(stored.size(), 3) << "the plain write waited for both updates";

    test::runTask(vault.write({account("a"), account("b")}));
    auto updates = [&]() -> QCoro::Task<void> {
        auto first = rename("a", "First");
        auto second = rename("b", "Second");
        co_await std::move(first);
        co_await std::move(second);
    };
    // Without serialization both renames would start from the list [a, b], and the later store
    // would undo the earlier rename, leaving, for example, a still named "Name a".
    test::runTask(updates());
    const QList<ClientAccount> renamed = test::runTask(vault.read());
    ASSERT_EQ(renamed.size(), 2);
    EXPECT_EQ(renamed[0].name(), QStringLiteral("First"));
    EXPECT_EQ(renamed[1].name(), QStringLiteral("Second"));
}

TEST(AccountVault, AFailedUpdateKeepsTheStoredListAndReleasesTheLock)
{
    MemorySecureStore store;
    const AccountVault vault(store);
    test::runTask(vault.write({account("a")}));
    // The change throws StateError, and update must pass that exception on without storing
    // anything.
    EXPECT_THROW(test::runTask(vault.update([](QList<ClientAccount>) -> QList<ClientAccount> {
                     throw StateError(QStringLiteral("refused"));
                 })),
                 StateError);
    // The fault hook sees every slot operation, but only writes throw, so the update can still
    // read before its store fails.
    store.setFault([](MemorySecureStore::SlotOperation operation, const QString &) {
        if (operation == MemorySecureStore::SlotOperation::Write)
            throw Failure(QStringLiteral("Secure storage is unavailable."));
    });
    EXPECT_THROW(test::runTask(vault.update([](QList<ClientAccount> accounts) {
                     accounts.append(account("b"));
                     return accounts;
                 })),
                 Failure);
    store.setFault(nullptr);
    // With the fault cleared the read goes through, and the list still holds only account a:
    // neither the refused change nor the update whose write failed stored account b.
    EXPECT_EQ(test::runTask(vault.read()), QList<ClientAccount>{account("a")});
}

} // namespace
} // namespace veltrano

/*
 * Tests mergeImportedAccounts, which folds imported accounts into an existing list. An import
 * matching an account by id, or by email address compared without case or surrounding whitespace,
 * replaces it in place. An unmatched import is appended, and a later import can replace one
 * appended earlier. The existing list is left unchanged.
 */
#include "backup_fixture.h"
#include "data/backup/account_backup_merge.h"

namespace veltrano::test {
namespace {

// Each account starts from a different backupAccount, so a replacement is detectable by its other
// fields.
ClientAccount withIdAndEmail(int base, const char *id, const char *email)
{
    return changedAccount(base, [&](ClientAccount::Fields &f) {
        f.id = QString::fromUtf8(id);
        f.email = QString::fromUtf8(email);
    });
}

TEST(MergeImportedAccounts, ReplacesBySameIdOrAddressInPlaceAndAppendsTheRest)
{
    const ClientAccount ann = withIdAndEmail(0, "a", "Ann@Example.com");
    const ClientAccount bob = withIdAndEmail(1, "b", "bob@example.com");
    const ClientAccount dan = withIdAndEmail(2, "d", "dan@example.com");
    const QList<ClientAccount> existing{ann, bob, dan};

    const ClientAccount annAgain = withIdAndEmail(3, "x", " \tann@EXAMPLE.com ");
    const ClientAccount bobMoved = withIdAndEmail(4, "b", "robert@example.com");
    const ClientAccount carol = withIdAndEmail(5, "c", "carol@example.com");
    // Matches the account imported just before it.
    const ClientAccount carolAgain = withIdAndEmail(6, "c2", "CAROL@example.com");
    const QList<ClientAccount> imported{annAgain, bobMoved, carol, carolAgain};

    // annAgain replaces ann by address, and bobMoved replaces bob by id. carol is appended, then
    // carolAgain replaces carol by address in that appended slot.
    EXPECT_EQ(mergeImportedAccounts(existing, imported), (QList<ClientAccount>{annAgain, bobMoved, dan, carolAgain}));
    EXPECT_EQ(existing, (QList<ClientAccount>{ann, bob, dan}));
    EXPECT_EQ(mergeImportedAccounts({}, {carol}), QList<ClientAccount>{carol});
    EXPECT_EQ(mergeImportedAccounts(existing, {}), existing);
}

} // namespace
} // namespace veltrano::test

// The decrypted content of an account backup. It is authenticated, but
// anyone who hands the user a file and its passphrase chooses it, so it is
// read as outside input.
//
// Invariants: refusals are FormatErrors (nothing partial comes back); an
// accepted content, written again, reads back to the same bundle, apart
// from what the account format leaves out (a password account's provider
// id) and unless the rewritten text outgrows the size limit.
#include "core/errors.h"
#include "data/backup/account_backup_content.h"
#include "fuzz_check.h"

#include <QDateTime>

#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<AccountBackupBundle> bundle;
    try {
        bundle.emplace(readAccountBackupContent(bytes));
    } catch (const FormatError &) {
        return 0;
    }
    const QByteArray rewritten =
        writeAccountBackupContent(bundle->accounts(), bundle->records(), bundle->appearance(), bundle->mailboxKeys(),
                                  QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    if (rewritten.size() > kMaxAccountBackupContentBytes)
        return 0;
    const AccountBackupBundle again = readAccountBackupContent(rewritten);
    QList<ClientAccount> expected;
    for (const ClientAccount &account : bundle->accounts()) {
        ClientAccount::Fields fields = account.fields();
        if (fields.authentication == MailAuthentication::password)
            fields.oauthProvider.clear();
        expected.append(ClientAccount(fields));
    }
    fuzzCheck(again.accounts() == expected);
    fuzzCheck(again.records().size() == bundle->records().size());
    for (std::size_t i = 0; i < again.records().size(); ++i) {
        const ClientRecord &a = again.records()[i];
        const ClientRecord &b = bundle->records()[i];
        fuzzCheck(a.id == b.id && a.kind == b.kind && a.payload == b.payload);
    }
    // Compared as written: a number beyond the range of a double reads as
    // infinity and is written as null, on both sides alike.
    fuzzCheck(json::dump(again.appearance()) == json::dump(bundle->appearance()));
    fuzzCheck(again.mailboxKeys() == bundle->mailboxKeys());
    return 0;
}

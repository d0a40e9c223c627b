// An account backup file as decrypt reads it. Parsing the outer object stops
// below the key derivation, so it runs on every input. The key for the
// seeds' salt and passphrase is derived once, before the first input (outside
// libFuzzer's per-input time limit, which a loaded machine would spend on
// it), so inputs that keep that salt
// reach the cipher and, when the box still authenticates, the content
// reader; 600,000 iterations per input would leave the fuzzer nothing else.
//
// Invariants: refusals are FormatErrors with the backup's sentences (a
// TypeError or any other exception is a finding); an accepted file has a
// 16-byte salt and a box that can hold nonce and tag, and writing it again
// gives a file that reads back to the same salt and box.
#include "core/errors.h"
#include "data/backup/account_backup.h"
#include "fuzz_check.h"

#include <cstdint>

namespace {

const QString kSeedPassphrase = QStringLiteral("fuzzing the backup file");
const QByteArray kSeedSalt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
QByteArray seedKey;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    seedKey = veltrano::AccountBackup::deriveHere(kSeedPassphrase, kSeedSalt);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    SealedAccountBackup sealed;
    try {
        sealed = readAccountBackupFile(bytes);
    } catch (const TypeError &) {
        fuzzCheck(false);
    } catch (const FormatError &) {
        return 0;
    }
    fuzzCheck(sealed.salt.size() == kAccountBackupSaltBytes && sealed.box.size() > 28
              && sealed.box.size() <= kMaxAccountBackupFileBytes);
    const SealedAccountBackup again = readAccountBackupFile(writeAccountBackupFile(sealed));
    fuzzCheck(again.salt == sealed.salt && again.box == sealed.box);

    if (sealed.salt != kSeedSalt)
        return 0;
    try {
        const AccountBackupBundle bundle = AccountBackup::open(sealed, seedKey);
        fuzzCheck(!bundle.accounts().isEmpty() && bundle.accounts().size() <= 50 && bundle.records().size() <= 250);
    } catch (const TypeError &) {
        fuzzCheck(false);
    } catch (const FormatError &) {
    }
    return 0;
}

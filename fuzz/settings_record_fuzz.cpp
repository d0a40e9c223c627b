// The readers of mailbox-key material that meet outside input: a sealed
// settings record from the mailbox, key JSON (typed, scanned or restored),
// and the outer object of a key backup file. The first byte picks the reader;
// the rest is its input:
//   0: an envelope opened with a fixed key (random boxes rarely authenticate);
//   1: an inner record: the rest is encrypted under the fixed key, so every
//      input reaches the record checks behind the cipher;
//   2: key JSON read for a fixed mailbox;
//   3: a key backup file's outer object (no key derivation).
//
// Invariants: refusals are FormatErrors (TypeError is a finding), argument
// errors for short boxes, or authentication errors; an opened record has a
// 32-hex id and a payload within the limit, and its payload seals and opens
// again; a parsed key encodes to JSON that parses back to the same key.
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "fuzz_check.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/mailbox_key/mailbox_key_backup.h"

#include <cstdint>

namespace {

using namespace veltrano;

const QString kMailbox = QStringLiteral("imap.example.org/alice");

const ImapExperiment &fixedKey()
{
    static const ImapExperiment key(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                    encoding::base64Encode(QByteArray(32, '\x07')), kMailbox,
                                    ImapExperiment::kMailboxKeyPayloadLimit);
    return key;
}

// The envelope of the fixed key around any plaintext.
QString envelopeAround(QByteArrayView plaintext)
{
    const QByteArray nonce(12, '\x01');
    const QByteArray ad =
        QByteArray(kRecordAssociatedDataLabel) + fixedKey().group().toUtf8() + ':' + kMailbox.toUtf8();
    const QByteArray box = nonce
        + crypto::aes256GcmSeal(encoding::base64Decode(QStringView(fixedKey().key())), nonce, plaintext, ad);
    return QStringLiteral(R"({"v":1,"group":")") + fixedKey().group() + QStringLiteral(R"(","box":")")
        + encoding::base64Encode(box) + QStringLiteral(R"("})");
}

void checkOpened(const json::Json &record)
{
    const QString id = json::asString(record.at("id"));
    const QString payload = json::asString(record.at("signature"));
    fuzzCheck(ImapExperiment::isId(id) && payload.size() <= fixedKey().payloadLimit());
    const json::Json again = fixedKey().open(fixedKey().seal(payload));
    fuzzCheck(json::asString(again.at("signature")) == payload);
}

template <typename F> void refusalsOnly(F &&f)
{
    try {
        f();
    } catch (const TypeError &) {
        fuzzCheck(false);
    } catch (const FormatError &) {
    } catch (const ArgumentError &) {
    } catch (const AuthenticationError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        refusalsOnly([&] { checkOpened(fixedKey().open(QString::fromUtf8(rest))); });
        break;
    case 1:
        refusalsOnly([&] { checkOpened(fixedKey().open(envelopeAround(rest))); });
        break;
    case 2:
        refusalsOnly([&] {
            const ImapExperiment key = ImapExperiment::parse(QString::fromUtf8(rest), kMailbox);
            fuzzCheck(ImapExperiment::parse(key.encode(), kMailbox).sameKey(key));
        });
        break;
    default:
        refusalsOnly([&] { MailboxKeyBackup::checkFile(rest.toByteArray()); });
        break;
    }
    return 0;
}

#include "data/cache/mailbox_snapshot_cipher.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/json_bulk.h"

#include <algorithm>
#include <cstring>

namespace veltrano {
namespace {

FormatError invalidSnapshot() { return FormatError(QStringLiteral("Invalid offline snapshot.")); }
FormatError snapshotTooLarge() { return FormatError(QStringLiteral("Offline snapshot too large.")); }

} // namespace

MailboxSnapshotCipher::MailboxSnapshotCipher(QByteArray key, RandomSource &random)
    : _key(std::move(key)), _random(&random), _reader(kMaxPlaintextBytes)
{
    if (_key.size() != crypto::aes256KeyBytes)
        throw ArgumentError(QStringLiteral("A 256-bit offline mail key is required."));
    _key.detach();
}

MailboxSnapshotCipher::~MailboxSnapshotCipher() { crypto::secureClear(_key); }

QByteArray MailboxSnapshotCipher::associatedData(const QString &scope, const QString &name)
{
    return QByteArray(mailCacheAssociatedDataLabel) + scope.toUtf8() + ':' + name.toUtf8();
}

QByteArray MailboxSnapshotCipher::plaintext(const json::Json &list)
{
    QByteArray bytes;
    plaintext(list, bytes);
    return bytes;
}

void MailboxSnapshotCipher::plaintext(const json::Json &list, QByteArray &into)
{
    json::dumpBulk(list, into);
    const QByteArrayView text(into);
    checkPlaintext({&text, 1});
}

void MailboxSnapshotCipher::checkPlaintext(std::span<const QByteArrayView> pieces)
{
    qsizetype bytes = 0;
    for (const QByteArrayView piece : pieces)
        bytes += piece.size();
    if (bytes > kMaxPlaintextBytes)
        throw snapshotTooLarge();
}

QByteArray MailboxSnapshotCipher::sealText(const QString &scope, const QString &name, QByteArrayView plaintext) const
{
    QByteArray text;
    sealText(scope, name, plaintext, text);
    return text;
}

void MailboxSnapshotCipher::sealText(const QString &scope, const QString &name, QByteArrayView plaintext,
                                     QByteArray &into) const
{
    sealText(scope, name, {&plaintext, 1}, into);
}

void MailboxSnapshotCipher::sealText(const QString &scope, const QString &name,
                                     std::span<const QByteArrayView> pieces, QByteArray &into) const
{
    // Sealed and encoded a part at a time into the one buffer the row is
    // written from: the sealed bytes never exist whole, so a multi-megabyte
    // list is not copied and paged in twice more.
    constexpr qsizetype kPart = 3 * 16 * 1024; // a multiple of 3: whole base64 groups
    qsizetype plainBytes = 0;
    for (const QByteArrayView piece : pieces)
        plainBytes += piece.size();
    const QByteArray nonce = _random->bytes(crypto::gcmNonceBytes);
    crypto::Aes256GcmSealer sealer(_key, nonce, associatedData(scope, name));
    into.resize(encoding::base64Length(crypto::gcmNonceBytes + plainBytes + crypto::gcmTagBytes));
    char *to = into.data();
    QByteArray part(kPart + crypto::gcmTagBytes, Qt::Uninitialized);
    std::memcpy(part.data(), nonce.constData(), size_t(nonce.size()));
    qsizetype filled = nonce.size();
    for (const QByteArrayView piece : pieces) {
        for (qsizetype done = 0; done < piece.size();) {
            const qsizetype n = std::min(kPart - filled, piece.size() - done);
            sealer.update(piece.sliced(done, n), part.data() + filled);
            filled += n;
            done += n;
            if (filled == kPart) {
                to += encoding::base64EncodeInto(QByteArrayView(part).first(kPart), to);
                filled = 0;
            }
        }
    }
    sealer.finish(part.data() + filled);
    filled += crypto::gcmTagBytes;
    to += encoding::base64EncodeInto(QByteArrayView(part).first(filled), to);
    Q_ASSERT(to == into.constData() + into.size());
}

QString MailboxSnapshotCipher::seal(const QString &scope, const QString &name, const QByteArray &plaintext) const
{
    return QString::fromLatin1(sealText(scope, name, plaintext));
}

json::Json MailboxSnapshotCipher::open(const QString &scope, const QString &name, QByteArrayView stored)
{
    // The limit counts characters. Base64 is ASCII, one byte a character;
    // a longer text is counted exactly before it is refused, so that text
    // with other characters fails as base64, as it did when read as text.
    if (stored.size() > kMaxStoredChars && QString::fromUtf8(stored).size() > kMaxStoredChars)
        throw snapshotTooLarge();
    // Decoded, opened and parsed in one buffer: the plaintext is opened
    // where the ciphertext lies and read there, the tag and the spare room
    // after it serving as the parser's padding.
    QByteArray bytes = encoding::base64Decode(stored, json::BulkReader::kPadding);
    if (bytes.size() < crypto::gcmNonceBytes + crypto::gcmTagBytes)
        throw invalidSnapshot();
    const qsizetype plainBytes =
        crypto::aes256GcmOpenInPlace(_key, QByteArrayView(bytes).first(crypto::gcmNonceBytes),
                                     bytes.data() + crypto::gcmNonceBytes, bytes.size() - crypto::gcmNonceBytes,
                                     associatedData(scope, name));
    // Authenticated, so written by this cache through json::dump(): the
    // bulk reader gives the same document as the general one, faster.
    json::Json value = _reader.parsePadded(QByteArrayView(bytes).sliced(crypto::gcmNonceBytes, plainBytes));
    if (!value.is_array())
        throw invalidSnapshot();
    return value;
}

json::Json MailboxSnapshotCipher::open(const QString &scope, const QString &name, const QString &stored)
{
    if (stored.size() > kMaxStoredChars)
        throw snapshotTooLarge();
    return open(scope, name, QByteArrayView(stored.toUtf8()));
}

} // namespace veltrano

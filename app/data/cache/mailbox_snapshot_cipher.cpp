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
    checkPlaintextSize(into.size());
}

void MailboxSnapshotCipher::checkPlaintextSize(qsizetype bytes)
{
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
    TextSealer sealer(*this, scope, name, into);
    for (const QByteArrayView piece : pieces)
        sealer.add(piece);
    sealer.finish();
}

// Sealed and encoded a part at a time into the one buffer the row is written
// from: the sealed bytes never exist whole, so a multi-megabyte list is not
// copied and paged in twice more.
constexpr qsizetype kSealedPart = 3 * 16 * 1024; // a multiple of 3: whole base64 groups

MailboxSnapshotCipher::TextSealer::TextSealer(const MailboxSnapshotCipher &cipher, const QString &scope,
                                              const QString &name, QByteArray &into)
    : _nonce(cipher._random->bytes(crypto::gcmNonceBytes)),
      _sealer(cipher._key, _nonce, associatedData(scope, name)),
      _into(into),
      _part(kSealedPart + crypto::gcmTagBytes, Qt::Uninitialized)
{
    _into.resize(0); // keeps the allocation
    std::memcpy(_part.data(), _nonce.constData(), size_t(_nonce.size()));
    _filled = _nonce.size();
}

void MailboxSnapshotCipher::TextSealer::add(QByteArrayView piece)
{
    _plainBytes += piece.size();
    for (qsizetype done = 0; done < piece.size();) {
        const qsizetype n = std::min(kSealedPart - _filled, piece.size() - done);
        _sealer.update(piece.sliced(done, n), _part.data() + _filled);
        _filled += n;
        done += n;
        if (_filled == kSealedPart)
            encode(kSealedPart);
    }
}

void MailboxSnapshotCipher::TextSealer::finish()
{
    _sealer.finish(_part.data() + _filled);
    encode(_filled + crypto::gcmTagBytes);
}

void MailboxSnapshotCipher::TextSealer::encode(qsizetype bytes)
{
    const qsizetype at = _into.size();
    const qsizetype length = encoding::base64Length(bytes);
    // Grown by half at least: a text of many parts is not copied per part.
    if (_into.capacity() < at + length)
        _into.reserve(std::max(at + length, _into.capacity() + _into.capacity() / 2));
    _into.resize(at + length);
    const qsizetype written = encoding::base64EncodeInto(QByteArrayView(_part).first(bytes), _into.data() + at);
    Q_ASSERT(written == length);
    Q_UNUSED(written);
    _filled = 0;
}

QString MailboxSnapshotCipher::seal(const QString &scope, const QString &name, const QByteArray &plaintext) const
{
    return QString::fromLatin1(sealText(scope, name, plaintext));
}

json::Json MailboxSnapshotCipher::open(const QString &scope, const QString &name, QByteArrayView stored)
{
    QByteArray bytes = decodeStored(stored);
    return parseList(openInPlace(scope, name, bytes));
}

json::Json MailboxSnapshotCipher::open(const QString &scope, const QString &name, qsizetype length,
                                       const StoredReader &read)
{
    QByteArray bytes = decodeStored(length, read);
    return parseList(openInPlace(scope, name, bytes));
}

void MailboxSnapshotCipher::openEach(const QString &scope, const QString &name, qsizetype length,
                                     const StoredReader &read, json::BulkReader::ArrayVisitor &visitor)
{
    QByteArray bytes = decodeStored(length, read);
    if (!_reader.parsePaddedArray(openInPlace(scope, name, bytes), visitor))
        throw invalidSnapshot();
}

QByteArray MailboxSnapshotCipher::decodeStored(QByteArrayView stored)
{
    // The limit counts characters. Base64 is ASCII, one byte a character;
    // a longer text is counted exactly before it is refused, so that text
    // with other characters fails as base64, as it did when read as text.
    if (stored.size() > kMaxStoredChars && QString::fromUtf8(stored).size() > kMaxStoredChars)
        throw snapshotTooLarge();
    return encoding::base64Decode(stored, json::BulkReader::kPadding);
}

QByteArray MailboxSnapshotCipher::decodeStored(qsizetype length, const StoredReader &read)
{
    if (length > kMaxStoredChars) {
        QByteArray stored(length, Qt::Uninitialized);
        read(0, stored.data(), length);
        return decodeStored(QByteArrayView(stored));
    }
    // Read and decoded a part at a time into the one buffer that is then
    // opened and parsed, so the text passes through the cache once.
    constexpr qsizetype kPart = 64 * 1024; // a multiple of 4: whole base64 groups
    QByteArray bytes;
    bytes.reserve(length / 4 * 3 + json::BulkReader::kPadding);
    bytes.resize(length / 4 * 3);
    QByteArray part(std::min(length, kPart), Qt::Uninitialized);
    qsizetype decoded = 0;
    qsizetype offset = 0;
    do {
        const qsizetype n = std::min(kPart, length - offset);
        read(offset, part.data(), n);
        offset += n;
        decoded += encoding::base64DecodePartInto(QByteArrayView(part).first(n), offset == length,
                                                  bytes.data() + decoded);
    } while (offset < length);
    bytes.resize(decoded); // keeps the allocation, and so the padding
    return bytes;
}

QByteArrayView MailboxSnapshotCipher::openInPlace(const QString &scope, const QString &name, QByteArray &bytes) const
{
    // Opened where the ciphertext lies and read there, the tag and the
    // spare room after it serving as the parser's padding.
    if (bytes.size() < crypto::gcmNonceBytes + crypto::gcmTagBytes)
        throw invalidSnapshot();
    const qsizetype plainBytes =
        crypto::aes256GcmOpenInPlace(_key, QByteArrayView(bytes).first(crypto::gcmNonceBytes),
                                     bytes.data() + crypto::gcmNonceBytes, bytes.size() - crypto::gcmNonceBytes,
                                     associatedData(scope, name));
    return QByteArrayView(bytes).sliced(crypto::gcmNonceBytes, plainBytes);
}

json::Json MailboxSnapshotCipher::parseList(QByteArrayView plaintext)
{
    // Authenticated, so written by this cache through json::dump(): the
    // bulk reader gives the same document as the general one, faster.
    json::Json value = _reader.parsePadded(plaintext);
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

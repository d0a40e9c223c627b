#include "data/cache/mailbox_snapshot_cipher.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/json_bulk.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <utility>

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
    // Sealed where they lie, so sealed as copies; a copy left unsealed by a
    // failure is cleared.
    std::vector<QByteArray> copies;
    const auto clearCopies = qScopeGuard([&copies] {
        for (QByteArray &copy : copies)
            crypto::secureClear(copy);
    });
    copies.reserve(pieces.size());
    for (const QByteArrayView piece : pieces)
        copies.push_back(piece.toByteArray());
    TextSealer sealer(*this, scope, name, into);
    for (QByteArray &piece : copies)
        sealer.add(piece);
    sealer.finish();
}

// The sealed bytes are laid end to end (nonce, pieces, tag) and encoded as
// base64 groups of three bytes, group k at character 4k. A piece's whole
// groups are encoded as soon as it is sealed, while it is still in the
// cache, into a text made as long as the largest one at first; the groups
// that straddle two parts, and a short last group, wait for finish().
MailboxSnapshotCipher::TextSealer::TextSealer(const MailboxSnapshotCipher &cipher, const QString &scope,
                                              const QString &name, QByteArray &into)
    : _nonce(cipher._random->bytes(crypto::gcmNonceBytes)),
      _tag(crypto::gcmTagBytes, Qt::Uninitialized),
      _sealer(cipher._key, _nonce, associatedData(scope, name)),
      _into(into)
{
    _into.resize(encoding::base64Length(crypto::gcmNonceBytes + kMaxPlaintextBytes + crypto::gcmTagBytes));
    append(_nonce);
}

void MailboxSnapshotCipher::TextSealer::add(QByteArray &piece)
{
    _plainBytes += piece.size();
    _sealer.update(piece, piece.data());
    append(piece);
}

void MailboxSnapshotCipher::TextSealer::finish()
{
    _sealer.finish(_tag.data());
    append(_tag);
    const qsizetype total = _sealedBytes;
    // A text over the largest one is encoded whole here (and refused by
    // the caller).
    if (_into.size() < encoding::base64Length(total)) {
        _into.resize(encoding::base64Length(total));
        _sealedBytes = 0;
        _straddling.clear();
        for (const QByteArrayView part : std::exchange(_parts, {}))
            append(part);
    }
    if (total % 3 != 0)
        _straddling.push_back(total / 3);
    for (const qsizetype group : _straddling) {
        char bytes[3];
        const qsizetype n = std::min<qsizetype>(3, total - 3 * group);
        for (qsizetype i = 0; i < n; ++i)
            bytes[i] = sealedByte(3 * group + i);
        encoding::base64EncodeInto(QByteArrayView(bytes, n), _into.data() + 4 * group);
    }
    _into.resize(encoding::base64Length(total)); // keeps the allocation
}

void MailboxSnapshotCipher::TextSealer::append(QByteArrayView part)
{
    const qsizetype offset = _sealedBytes;
    _parts.push_back(part);
    _sealedBytes += part.size();
    if (offset % 3 != 0)
        _straddling.push_back(offset / 3);
    const qsizetype first = (offset + 2) / 3, end = (offset + part.size()) / 3; // whole groups [first, end)
    if (end > first && 4 * end <= _into.size())
        encoding::base64EncodeInto(part.sliced(3 * first - offset, 3 * (end - first)), _into.data() + 4 * first);
}

char MailboxSnapshotCipher::TextSealer::sealedByte(qsizetype offset) const
{
    for (const QByteArrayView part : _parts) {
        if (offset < part.size())
            return part[offset];
        offset -= part.size();
    }
    Q_UNREACHABLE();
    return '\0';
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

#pragma once
// The sealed form of one offline-cache snapshot (one row of `snapshots`):
//
//   encrypted = base64(nonce(12) ‖ AES-256-GCM ciphertext ‖ tag(16))
//
// under the cache's own 256-bit key, with a fresh random nonce per write. The
// plaintext is the compact UTF-8 JSON array of the snapshot's elements. The
// associated data is the label below followed directly by the scope, ":" and
// the snapshot name, so a snapshot only opens in the row it was written for:
// copied into another folder's or another account's row it fails to
// authenticate.

#include "core/crypto.h"
#include "core/json.h"
#include "core/json_bulk.h"
#include "platform/random_source.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>
#include <vector>

namespace veltrano {

// FROZEN: every snapshot on users' devices is sealed under this label; it
// names the cache format and its version 1.
inline constexpr char mailCacheAssociatedDataLabel[] = "veltrano.mail-cache.v1:";
static_assert(sizeof(mailCacheAssociatedDataLabel) - 1 == 23);

class MailboxSnapshotCipher {
public:
    // Plaintext over this is refused before anything is written.
    static constexpr qsizetype kMaxPlaintextBytes = 8'388'608;
    // Stored text over this is refused before it is decoded (base64 of the
    // largest plaintext is about 11.2 million characters).
    static constexpr qsizetype kMaxStoredChars = 12'582'912;

    // `key` must be 32 bytes (ArgumentError otherwise); `random` must outlive
    // the cipher.
    MailboxSnapshotCipher(QByteArray key, RandomSource &random);
    ~MailboxSnapshotCipher();
    MailboxSnapshotCipher(const MailboxSnapshotCipher &) = delete;
    MailboxSnapshotCipher &operator=(const MailboxSnapshotCipher &) = delete;

    static QByteArray associatedData(const QString &scope, const QString &name);

    // The compact UTF-8 JSON of `list`; FormatError "Offline snapshot too
    // large." past kMaxPlaintextBytes.
    static QByteArray plaintext(const json::Json &list);
    // The same into `into`, reusing its allocation.
    static void plaintext(const json::Json &list, QByteArray &into);
    // The size check of plaintext(), for a text `bytes` long written
    // otherwise.
    static void checkPlaintextSize(qsizetype bytes);

    // The stored text of `plaintext` for the row (scope, name), as the
    // ASCII bytes that go into the row unchanged.
    QByteArray sealText(const QString &scope, const QString &name, QByteArrayView plaintext) const;
    // The same into `into`, reusing its allocation.
    void sealText(const QString &scope, const QString &name, QByteArrayView plaintext, QByteArray &into) const;
    // The same for the plaintext that is the concatenation of `pieces`.
    void sealText(const QString &scope, const QString &name, std::span<const QByteArrayView> pieces,
                  QByteArray &into) const;
    QString seal(const QString &scope, const QString &name, const QByteArray &plaintext) const;

    // sealText() of a plaintext handed on a piece at a time, so a piece can
    // be sealed while later ones are still being written. Each piece is
    // sealed where it lies (its plaintext becomes ciphertext) and must stay
    // alive and unchanged until finish(), which writes the stored text of
    // them all into `into` (its allocation reused); nothing may be added
    // after that. The cipher must outlive the sealer.
    class TextSealer {
    public:
        TextSealer(const MailboxSnapshotCipher &cipher, const QString &scope, const QString &name, QByteArray &into);
        TextSealer(const TextSealer &) = delete;
        TextSealer &operator=(const TextSealer &) = delete;

        void add(QByteArray &piece);
        void finish();
        // The plaintext bytes added so far.
        qsizetype plainBytes() const { return _plainBytes; }

    private:
        // Adds the next sealed part and encodes its whole groups when the
        // text has room for them.
        void append(QByteArrayView part);
        char sealedByte(qsizetype offset) const;

        // The sealed bytes in order: the nonce, each piece, the tag.
        std::vector<QByteArrayView> _parts;
        qsizetype _sealedBytes = 0;
        // Base64 groups holding bytes of two parts, encoded last.
        std::vector<qsizetype> _straddling;
        QByteArray _nonce;
        QByteArray _tag;
        crypto::Aes256GcmSealer _sealer;
        QByteArray &_into;
        qsizetype _plainBytes = 0;
    };

    // The JSON array sealed in the row (scope, name), from the row's text as
    // UTF-8 bytes. Failures: FormatError "Offline snapshot too large."
    // (stored text too long), "Invalid base64 text.", "Invalid offline
    // snapshot." (too short to hold a nonce and a tag, or not a JSON array),
    // the JSON reader's "Invalid JSON text.", and AuthenticationError for
    // another key, another row or altered bytes.
    // The reader's buffers are kept between opens (json_bulk.h), so one
    // cipher opens on one thread at a time.
    json::Json open(const QString &scope, const QString &name, QByteArrayView stored);
    json::Json open(const QString &scope, const QString &name, const QString &stored);
    // The same for a stored text of `length` bytes read a part at a time:
    // `read(offset, to, bytes)` copies that range of it to `to`. Each part
    // is decoded as it comes, so the text itself is never held whole.
    using StoredReader = std::function<void(qsizetype offset, char *to, qsizetype bytes)>;
    json::Json open(const QString &scope, const QString &name, qsizetype length, const StoredReader &read);
    // The same, the array's elements handed to `visitor` as they are read
    // (json::BulkReader::parsePaddedArray()) instead of built into one value.
    void openEach(const QString &scope, const QString &name, qsizetype length, const StoredReader &read,
                  json::BulkReader::ArrayVisitor &visitor);

private:
    // The stored text's bytes, with kPadding bytes of room after them.
    static QByteArray decodeStored(QByteArrayView stored);
    static QByteArray decodeStored(qsizetype length, const StoredReader &read);
    // The plaintext, opened in `bytes` (from decodeStored()).
    QByteArrayView openInPlace(const QString &scope, const QString &name, QByteArray &bytes) const;
    json::Json parseList(QByteArrayView plaintext);

    QByteArray _key;
    RandomSource *_random;
    json::BulkReader _reader;
};

} // namespace veltrano

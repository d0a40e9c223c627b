#pragma once
// A mailbox key (or one of its sub-keys): an AES-256 key with a group id,
// bound to one mailbox ("imap.host/username", host in lower case). Every
// synchronised setting travels through the mailbox as a record sealed here.
//
// Key JSON (encode/parse), members in this order:
//   {"type":"veltrano-imap-experiment","v":1,"group","key","mailbox"[,"expires"]}
// Inner record (the plaintext), members in this order:
//   {"id","signature"[,"setting":"signature","parents":[ids]]}
// Envelope (what the mailbox and the journal store), members in this order:
//   {"v":1,"group","box": base64(nonce 12 ‖ ciphertext ‖ tag 16)}
// AES-256-GCM; the associated data is kRecordAssociatedDataLabel ‖ group ‖
// ":" ‖ mailbox, so a record opens only under its own key and mailbox.
//
// Values are immutable and hold the key as text; it is decoded at each use
// and the decoded bytes cleared afterwards. Nothing here prints a key.

#include "core/json.h"
#include "platform/clock.h"
#include "platform/random_source.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// Fixed labels every device shares; changing one cuts this device off from
// the records and password-derived keys of all others.
inline constexpr char kRecordAssociatedDataLabel[] = "veltrano-test-record-1";
inline constexpr char kMailboxPasswordSaltLabel[] = "veltrano-mailbox-password-salt-v1/";
inline constexpr char kMailboxPasswordGroupLabel[] = "veltrano-mailbox-password-group-v1/";
static_assert(sizeof(kRecordAssociatedDataLabel) - 1 == 22);
static_assert(sizeof(kMailboxPasswordSaltLabel) - 1 == 34);
static_assert(sizeof(kMailboxPasswordGroupLabel) - 1 == 35);

class ImapExperiment {
public:
    static constexpr int kMailboxKeyPayloadLimit = 512;
    static constexpr int kSubKeyPayloadLimit = 2048;
    static constexpr int kMaxEnvelopeChars = 8192;
    static constexpr int kMaxKeyTextChars = 4096;
    static constexpr int kMaxPasswordChars = 4096;
    static constexpr int kMaxParents = 100;
    static constexpr int kPasswordIterations = 600000;
    static constexpr qint64 kInvitationLifetimeMs = 600000;

    // Checks the form of each field (ArgumentError): group 32 lower-case hex,
    // key base64 of 32 bytes, payload limit 512 or 2048.
    ImapExperiment(QString group, QString key, QString mailbox, int payloadLimit);

    const QString &group() const { return _group; }
    const QString &key() const { return _key; }
    const QString &mailbox() const { return _mailbox; }
    int payloadLimit() const { return _payloadLimit; }

    // Same group text and same key text.
    bool sameKey(const ImapExperiment &other) const;

    // A fresh random key for the mailbox.
    static QCoro::Task<ImapExperiment> create(QString mailbox, RandomSource &random = RandomSource::secure());
    // The key every device derives from the same mailbox password (PBKDF2,
    // 600,000 iterations, on a worker). A password of 0 or over 4,096 units
    // fails at once with "A mailbox password is required.".
    static QCoro::Task<ImapExperiment> fromPassword(QString mailbox, QString password);
    // The same on the calling thread, for code that already runs on a worker.
    static ImapExperiment fromPasswordHere(const QString &mailbox, const QString &password);

    // Reads key JSON and binds it to `mailbox`. Unknown members ("expires"
    // among them) are ignored; an expired invitation is still a key.
    static ImapExperiment parse(const QString &text, const QString &mailbox);
    // Key JSON; an invitation also carries "expires" = now + 600 s in ms.
    QString encode() const;
    QString encodeInvitation(const Clock &clock = Clock::system()) const;

    // Seals `payload` as a record with a fresh id. With `parents` (an empty
    // list counts) the record carries a revision history.
    QString seal(const QString &payload, const std::optional<QStringList> &parents = std::nullopt,
                 RandomSource &random = RandomSource::secure()) const;
    // Opens and checks an envelope of this key: the inner record.
    json::Json open(const QString &envelope) const;

    static QString randomId(RandomSource &random = RandomSource::secure());
    static bool isId(const QString &text);

private:
    QByteArray associatedData() const;
    json::Json keyJson() const;

    QString _group;
    QString _key;
    QString _mailbox;
    int _payloadLimit;
};

} // namespace veltrano

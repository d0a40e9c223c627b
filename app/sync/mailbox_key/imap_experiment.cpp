/*
 * Implements the mailbox key. The constructor checks the group id, the key text and the payload
 * limit, and the random, password-derived and parsed factories all end in that constructor. seal()
 * wraps a payload in an inner record with a fresh id, encrypts it with AES-256-GCM under the
 * decoded key and the group-and-mailbox associated data, and stores nonce and ciphertext in an
 * envelope. open() reverses this and checks the envelope's members, the group, the record's
 * members, the id, the payload size and any revision history. The key stays as base64 text in the
 * value; KeyBytes decodes it for a single cipher call and clears the bytes when it goes out of
 * scope.
 */
#include "sync/mailbox_key/imap_experiment.h"

#include "core/async/worker.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"

#include <QSet>

namespace veltrano {

namespace {

const QString kKeyType = QStringLiteral("veltrano-imap-experiment");

[[noreturn]] void refuseKey()
{
    throw FormatError(QStringLiteral("Use the key for this same mailbox and server."));
}

// Only a JSON integer equal to 1 passes; a floating-point 1.0 or the string "1" is refused.
bool isVersionOne(const json::Json &value)
{
    return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

// A base64 decoding error only means the text is not a key; any other exception still propagates.
bool isKeyText(const QString &text)
{
    try {
        return encoding::base64Decode(QStringView(text)).size() == crypto::aes256KeyBytes;
    } catch (const FormatError &) {
        return false;
    }
}

// Decoded key bytes that clear themselves when the use ends.
class KeyBytes {
public:
    explicit KeyBytes(const QString &text) : _bytes(encoding::base64Decode(QStringView(text))) {}
    // Destructors also run during unwinding, so the bytes are cleared even when the cipher call
    // throws.
    ~KeyBytes() { crypto::secureClear(_bytes); }
    KeyBytes(const KeyBytes &) = delete;
    KeyBytes &operator=(const KeyBytes &) = delete;
    const QByteArray &bytes() const { return _bytes; }

private:
    QByteArray _bytes;
};

[[noreturn]] void refuseRecord()
{
    throw FormatError(QStringLiteral("Invalid test data."));
}

[[noreturn]] void refuseHistory()
{
    throw FormatError(QStringLiteral("Invalid test revision history."));
}

// A record with history must name the setting "signature" and carry an array of at most
// kMaxParents distinct ids, none equal to the record's own id. A list that repeats an id fails on
// its second copy, because seen already holds it.
void checkHistory(const json::Json &record, const QString &id)
{
    const json::Json &setting = json::memberOrNull(record, "setting");
    const json::Json &parents = json::memberOrNull(record, "parents");
    if (!setting.is_string() || setting.get<std::string>() != "signature" || !parents.is_array()
        || parents.size() > ImapExperiment::kMaxParents)
        refuseHistory();
    QSet<QString> seen;
    for (const json::Json &parent : parents) {
        if (!parent.is_string())
            refuseHistory();
        const QString parentId = json::asString(parent);
        if (!ImapExperiment::isId(parentId) || parentId == id || seen.contains(parentId))
            refuseHistory();
        seen.insert(parentId);
    }
}

} // namespace

ImapExperiment::ImapExperiment(QString group, QString key, QString mailbox, int payloadLimit)
    : _group(std::move(group)), _key(std::move(key)), _mailbox(std::move(mailbox)), _payloadLimit(payloadLimit)
{
    // The payload limit must equal one of the two named constants, so a number such as 1024 is
    // refused even though it lies between them.
    if (!isId(_group) || !isKeyText(_key)
        || (_payloadLimit != kMailboxKeyPayloadLimit && _payloadLimit != kSubKeyPayloadLimit))
        throw ArgumentError(QStringLiteral("Invalid mailbox key."));
}

bool ImapExperiment::sameKey(const ImapExperiment &other) const
{
    // The group is compared normally; the key texts are compared in constant time, so the time
    // taken does not depend on where the keys differ.
    return _group == other._group
        && crypto::constantTimeEquals(_key.toUtf8(), other._key.toUtf8());
}

// Requires exactly 32 characters, each 0–9 or lower-case a–f. Upper-case hex or a 31-character
// string fails.
bool ImapExperiment::isId(const QString &text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

// A short read from the source throws instead of giving a shorter id. 16 bytes give the 32 hex
// characters that isId requires.
QString ImapExperiment::randomId(RandomSource &random)
{
    const QByteArray bytes = random.bytes(16);
    if (bytes.size() != 16)
        throw crypto::CryptoFailure();
    return encoding::hexEncode(bytes);
}

// A short read throws before any key is built. The raw bytes are cleared once their base64 text is
// held by the new value.
QCoro::Task<ImapExperiment> ImapExperiment::create(QString mailbox, RandomSource &random)
{
    QByteArray bytes = random.bytes(crypto::aes256KeyBytes);
    if (bytes.size() != crypto::aes256KeyBytes)
        throw crypto::CryptoFailure();
    const QString group = randomId(random);
    ImapExperiment key(group, encoding::base64Encode(bytes), std::move(mailbox), kMailboxKeyPayloadLimit);
    crypto::secureClear(bytes);
    co_return key;
}

ImapExperiment ImapExperiment::fromPasswordHere(const QString &mailbox, const QString &password)
{
    if (password.isEmpty() || password.size() > kMaxPasswordChars)
        throw FormatError(QStringLiteral("A mailbox password is required."));
    const QByteArray mailboxUtf8 = mailbox.toUtf8();
    // The salt is the first 16 bytes of SHA-256 over the salt label and the mailbox, so the same
    // mailbox text always gives the same salt and, with the same password, the same key.
    const QByteArray salt = crypto::sha256(QByteArray(kMailboxPasswordSaltLabel) + mailboxUtf8).left(16);
    QByteArray passwordUtf8 = password.toUtf8();
    QByteArray keyBytes = crypto::pbkdf2Sha256(passwordUtf8, salt, kPasswordIterations, crypto::aes256KeyBytes);
    crypto::secureClear(passwordUtf8);
    // The group is hashed from the mailbox and the derived key, so two different passwords for one
    // mailbox give different groups.
    const QByteArray groupBytes =
        crypto::sha256(QByteArray(kMailboxPasswordGroupLabel) + mailboxUtf8 + ':' + keyBytes).left(16);
    ImapExperiment key(encoding::hexEncode(groupBytes), encoding::base64Encode(keyBytes), mailbox,
                       kMailboxKeyPayloadLimit);
    crypto::secureClear(keyBytes);
    return key;
}

QCoro::Task<ImapExperiment> ImapExperiment::fromPassword(QString mailbox, QString password)
{
    // Checked here too, so a refusal comes before any worker starts.
    if (password.isEmpty() || password.size() > kMaxPasswordChars)
        throw FormatError(QStringLiteral("A mailbox password is required."));
    // The strings are passed by value to the worker, which runs the PBKDF2 step off the calling
    // thread.
    co_return co_await async::runOnWorker(
        [](QString mailbox, QString password) { return fromPasswordHere(mailbox, password); }, mailbox, password);
}

// Checks run in this order: size, JSON object, type and version, bound mailbox, group and key,
// then the decoded key length. Every refusal after parsing uses the same sentence, except text
// that is not base64.
ImapExperiment ImapExperiment::parse(const QString &text, const QString &mailbox)
{
    if (text.size() > kMaxKeyTextChars)
        throw FormatError(QStringLiteral("Invalid test key."));
    const json::Json value = json::parse(text);
    if (!value.is_object())
        refuseKey();
    const json::Json &type = json::memberOrNull(value, "type");
    if (!type.is_string() || json::asString(type) != kKeyType || !isVersionOne(json::memberOrNull(value, "v")))
        refuseKey();
    // The mailbox must match the caller's exactly, so a key made for one mailbox cannot be loaded
    // for another.
    const json::Json &boundMailbox = json::memberOrNull(value, "mailbox");
    if (!boundMailbox.is_string() || json::asString(boundMailbox) != mailbox)
        refuseKey();
    const json::Json &group = json::memberOrNull(value, "group");
    const json::Json &key = json::memberOrNull(value, "key");
    if (!group.is_string() || !key.is_string() || !isId(json::asString(group)))
        refuseKey();
    const QString keyText = json::asString(key);
    // Text that is not base64 at all keeps the decoder's own sentence.
    QByteArray keyBytes = encoding::base64Decode(QStringView(keyText));
    // The decoded bytes are needed only for their length and are cleared before the result is
    // built.
    const bool rightLength = keyBytes.size() == crypto::aes256KeyBytes;
    crypto::secureClear(keyBytes);
    if (!rightLength)
        refuseKey();
    // A parsed key always gets the mailbox-key payload limit, never the sub-key one.
    return ImapExperiment(json::asString(group), keyText, mailbox, kMailboxKeyPayloadLimit);
}

json::Json ImapExperiment::keyJson() const
{
    json::Json value = json::Json::object();
    value["type"] = kKeyType.toStdString();
    value["v"] = 1;
    value["group"] = json::fromQString(_group);
    value["key"] = json::fromQString(_key);
    value["mailbox"] = json::fromQString(_mailbox);
    return value;
}

QString ImapExperiment::encode() const
{
    return json::dumpText(keyJson());
}

QString ImapExperiment::encodeInvitation(const Clock &clock) const
{
    json::Json value = keyJson();
    // expires is in milliseconds since the epoch: at 1,000,000 ms it becomes 1,600,000.
    value["expires"] = clock.now().toMSecsSinceEpoch() + kInvitationLifetimeMs;
    return json::dumpText(value);
}

QByteArray ImapExperiment::associatedData() const
{
    // Because group and mailbox are part of the associated data, a record opened under another
    // group or mailbox fails authentication.
    return QByteArray(kRecordAssociatedDataLabel) + _group.toUtf8() + ':' + _mailbox.toUtf8();
}

QString ImapExperiment::seal(const QString &payload, const std::optional<QStringList> &parents,
                             RandomSource &random) const
{
    // The limit counts UTF-16 units of the payload and is checked before any random bytes are
    // drawn.
    if (payload.size() > _payloadLimit)
        throw FormatError(QStringLiteral("Test record too large."));
    json::Json record = json::Json::object();
    record["id"] = json::fromQString(randomId(random));
    record["signature"] = json::fromQString(payload);
    // An empty list still adds setting and parents, so whether a record has history depends on the
    // optional being set, not on the list's size.
    if (parents) {
        record["setting"] = "signature";
        json::Json list = json::Json::array();
        for (const QString &parent : *parents)
            list.push_back(json::fromQString(parent));
        record["parents"] = std::move(list);
    }
    // A fresh nonce is drawn for each seal. The box stores it in front of the ciphertext so open()
    // can split it off.
    const QByteArray nonce = random.bytes(crypto::gcmNonceBytes);
    if (nonce.size() != crypto::gcmNonceBytes)
        throw crypto::CryptoFailure();
    const KeyBytes key(_key);
    const QByteArray sealed = crypto::aes256GcmSeal(key.bytes(), nonce, json::dump(record), associatedData());

    json::Json envelope = json::Json::object();
    envelope["v"] = 1;
    envelope["group"] = json::fromQString(_group);
    envelope["box"] = json::fromQString(encoding::base64Encode(nonce + sealed));
    QString text = json::dumpText(envelope);
    // The whole envelope is checked as well, because base64 and JSON make it larger than the
    // payload; open() refuses anything over the same bound.
    if (text.size() > kMaxEnvelopeChars)
        throw FormatError(QStringLiteral("Signature is too large."));
    return text;
}

json::Json ImapExperiment::open(const QString &envelopeText) const
{
    if (envelopeText.size() > kMaxEnvelopeChars)
        throw FormatError(QStringLiteral("Test record too large."));
    const json::Json envelope = json::parse(envelopeText);
    // Exact members: a record of this format carries nothing else.
    if (!json::hasExactKeys(envelope, {"v", "group", "box"}) || !isVersionOne(envelope["v"])
        || !envelope["group"].is_string() || json::asString(envelope["group"]) != _group
        || !envelope["box"].is_string())
        throw FormatError(QStringLiteral("Not a record for this test."));
    const QByteArray box = encoding::base64Decode(QStringView(json::asString(envelope["box"])));
    // Anything shorter than nonce plus tag, 12 + 16 = 28 bytes, cannot hold a GCM message.
    if (box.size() < crypto::gcmNonceBytes + crypto::gcmTagBytes)
        throw ArgumentError(QStringLiteral("Encrypted record is too short."));
    const KeyBytes key(_key);
    // The first gcmNonceBytes bytes are the nonce and the rest is ciphertext with tag, the layout
    // seal() writes.
    const QByteArray plaintext = crypto::aes256GcmOpen(key.bytes(), QByteArrayView(box).first(crypto::gcmNonceBytes),
                                                       QByteArrayView(box).sliced(crypto::gcmNonceBytes),
                                                       associatedData());
    json::Json record = json::parse(plaintext);
    // Only these four members may appear, but unlike the envelope's members any of them may be
    // absent here; the checks below then require id and signature.
    if (!json::hasOnlyKeys(record, {"id", "signature", "setting", "parents"}))
        refuseRecord();
    const json::Json &id = json::memberOrNull(record, "id");
    const json::Json &payload = json::memberOrNull(record, "signature");
    if (!id.is_string() || !payload.is_string() || !isId(json::asString(id))
        || json::asString(payload).size() > _payloadLimit)
        refuseRecord();
    // Either history member triggers the full check, so a record that has parents but no setting
    // is refused.
    if (record.contains("setting") || record.contains("parents"))
        checkHistory(record, json::asString(id));
    return record;
}

} // namespace veltrano

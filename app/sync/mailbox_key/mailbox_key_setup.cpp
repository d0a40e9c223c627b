/*
 * Obtains each account's mailbox key and stores it in the vault. create() makes a random key,
 * restore() adopts given key text, and automatic() finds or publishes a key in the mailbox itself:
 * through password markers for password accounts and through OAuth markers for OAuth accounts.
 * Each writer runs inside the store's operation gate and reads the vault again before writing, so
 * a key stored in the meantime is returned instead of the new one. enableAutomatic() chains
 * automatic() with opening and enabling the signature and identity syncs, then marks the bootstrap
 * ready. The gated lambdas capture a copy of *this as self.
 */
#include "sync/mailbox_key/mailbox_key_setup.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"
#include "sync/settings_sync/settings_stage.h"

#include <QRegularExpression>

namespace veltrano {

namespace {

const QString kRoutePrefix = QStringLiteral("imap-signature-route:");
const std::string kOAuthMarkerType = "veltrano-oauth-key-marker";

// Takes the first 16 bytes of SHA-256 over the label and the mailbox as 32 hex characters, so
// every device computes the same group for a given mailbox.
QString markerGroup(const char *label, const QString &mailbox)
{
    return encoding::hexEncode(crypto::sha256(QByteArray(label) + mailbox.toUtf8()).left(16));
}

[[noreturn]] void refuse(const char *sentence)
{
    throw StateError(QString::fromUtf8(sentence));
}

const char kNeedsOriginal[] = "This device needs its original shared key. Scan it from a connected device.";
const char kSetupChanged[] = "Mailbox setup changed. Reopen setup.";

// A JSON string of exactly 32 lower-case hex characters; anything else, including a non-string,
// fails.
bool isGroup(const json::Json &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{32}$"));
    return value.is_string() && pattern.match(json::asString(value)).hasMatch();
}

} // namespace

MailboxKeySetup::MailboxKeySetup(ClientStore &store, ClientAccount account, ImapKeyVault vault, RandomSource &random)
    : _store(&store), _account(std::move(account)), _vault(vault), _random(&random)
{
}

QString MailboxKeySetup::mailbox() const { return mailboxOf(_account); }

bool MailboxKeySetup::isOAuth() const { return _account.authentication() == MailAuthentication::oauth2; }

// A managed signature or identity setting makes create() and automatic() refuse to make a fresh
// key.
bool MailboxKeySetup::hasManagedSettings() const
{
    return _store->isImapManaged(QStringLiteral("signature:") + _account.id())
        || _store->isImapManaged(QStringLiteral("identity:") + _account.id());
}

QString MailboxKeySetup::passwordMarkerGroup(const QString &mailbox)
{
    return markerGroup(kMailboxKeyMarkerLabel, mailbox);
}

QString MailboxKeySetup::oauthMarkerGroup(const QString &mailbox)
{
    return markerGroup(kMailboxOAuthMarkerLabel, mailbox);
}

QString MailboxKeySetup::oauthMarker(const QString &mailbox, const QString &group)
{
    json::Json marker = json::Json::object();
    marker["type"] = kOAuthMarkerType;
    marker["v"] = 1;
    marker["mailbox"] = mailbox.toStdString();
    marker["group"] = group.toStdString();
    return json::dumpText(marker);
}

// A parse failure, a missing or extra member, a wrong type, a version other than 1, another
// mailbox or a malformed group all give the same damaged-setup sentence.
QString MailboxKeySetup::readOAuthMarker(const QString &text, const QString &mailbox)
{
    json::Json marker;
    try {
        marker = json::parse(text);
    } catch (const std::exception &) {
        refuse("Mailbox settings setup is damaged. Restore the original encrypted key backup.");
    }
    const json::Json &type = json::memberOrNull(marker, "type");
    const json::Json &v = json::memberOrNull(marker, "v");
    const json::Json &box = json::memberOrNull(marker, "mailbox");
    const json::Json &group = json::memberOrNull(marker, "group");
    if (!marker.is_object() || !json::hasExactKeys(marker, {"type", "v", "mailbox", "group"}) || !type.is_string()
        || type.get<std::string>() != kOAuthMarkerType || !v.is_number_integer() || v.get<std::int64_t>() != 1
        || !box.is_string() || json::asString(box) != mailbox || !isGroup(group))
        refuse("Mailbox settings setup is damaged. Restore the original encrypted key backup.");
    return json::asString(group);
}

QString MailboxKeySetup::bootstrapKey(const QString &accountId)
{
    return QStringLiteral("imap-settings-bootstrap:") + accountId;
}

QString MailboxKeySetup::keyModeKey(const QString &accountId) { return QStringLiteral("imap-key-mode:") + accountId; }

QString MailboxKeySetup::autoSwitchKey(const QString &accountId)
{
    return QStringLiteral("imap-settings-auto:") + accountId;
}

QCoro::Task<std::optional<ImapExperiment>> MailboxKeySetup::storedKey() const
{
    auto reading = _vault.read(_account.id());
    const std::optional<QString> text = co_await std::move(reading);
    if (!text)
        co_return std::nullopt;
    co_return ImapExperiment::parse(*text, mailbox());
}

QCoro::Task<std::optional<ImapExperiment>> MailboxKeySetup::read() const
{
    // Copying first keeps the object the read uses alive in this coroutine's frame across the
    // await.
    const MailboxKeySetup self = *this;
    auto reading = self.storedKey();
    co_return co_await std::move(reading);
}

QCoro::Task<ImapExperiment> MailboxKeySetup::create(FlowContext flow) const
{
    auto running = _store->operationGate().run(std::move(flow), [self = *this](FlowContext) -> QCoro::Task<ImapExperiment> {
        auto reading = self.storedKey();
        // The vault is read before and after the key is created; if a key is already stored, that
        // key is returned and the new one is dropped.
        if (std::optional<ImapExperiment> stored = co_await std::move(reading))
            co_return *stored;
        // Managed settings with no stored key give the needs-original sentence before any key is
        // created.
        if (self.hasManagedSettings())
            refuse(kNeedsOriginal);
        auto creating = ImapExperiment::create(self.mailbox(), *self._random);
        ImapExperiment created = co_await std::move(creating);
        auto rereading = self.storedKey();
        if (std::optional<ImapExperiment> stored = co_await std::move(rereading))
            co_return *stored;
        // A managed setting that appears while the key is created gives the setup-changed sentence
        // instead.
        if (self.hasManagedSettings())
            refuse(kSetupChanged);
        auto writing = self._vault.write(self._account.id(), created.encode());
        co_await std::move(writing);
        co_return created;
    });
    co_return co_await std::move(running);
}

QCoro::Task<ImapExperiment> MailboxKeySetup::restore(QString text, FlowContext flow) const
{
    auto running =
        _store->operationGate().run(std::move(flow), [self = *this, text](FlowContext) -> QCoro::Task<ImapExperiment> {
            // Parsing first refuses key text for another mailbox before the vault is touched.
            const ImapExperiment key = ImapExperiment::parse(text, self.mailbox());
            auto reading = self.storedKey();
            const std::optional<ImapExperiment> stored = co_await std::move(reading);
            if (stored) {
                // Restoring the stored key again succeeds without writing; a different key never
                // replaces the stored one.
                if (stored->sameKey(key))
                    co_return *stored;
                refuse("This device already uses a different shared key. Its saved settings have not been replaced.");
            }
            if (self.hasManagedSettings()) {
                // A key that does not own the recorded routes would cut the
                // settings off from their history: refuse it before storing.
                const QString encoded = key.encode();
                ImapSignatureSync::ownSubKey(*self._store, self._account, encoded);
                ImapSettingsSync::ownSubKey(*self._store, self._account, encoded, MailboxSetting::identity);
            }
            auto writing = self._vault.write(self._account.id(), key.encode());
            co_await std::move(writing);
            // Only OAuth accounts are marked pending-recovery after a restore.
            if (self.isOAuth())
                self._store->setSyncMeta(bootstrapKey(self._account.id()), QStringLiteral("pending-recovery"));
            co_return key;
        });
    co_return co_await std::move(running);
}

QCoro::Task<ImapExperiment> MailboxKeySetup::automatic(gateway::MailGateway &gateway, FlowContext flow) const
{
    auto running = _store->operationGate().run(
        std::move(flow), [self = *this, &gateway](FlowContext held) { return self.automaticHere(gateway, std::move(held)); });
    co_return co_await std::move(running);
}

QCoro::Task<ImapExperiment> MailboxKeySetup::automaticHere(gateway::MailGateway &gateway, FlowContext) const
{
    auto reading = storedKey();
    const std::optional<ImapExperiment> stored = co_await std::move(reading);
    // A stored key is still checked against the mailbox's markers. A conflict throws; otherwise
    // the stored key is returned and nothing is written or marked.
    if (stored) {
        auto checking = isOAuth() ? oauthProcedure(gateway, stored) : passwordProcedure(gateway, stored);
        co_await std::move(checking);
        co_return *stored;
    }
    if (hasManagedSettings())
        refuse(kNeedsOriginal);
    auto obtaining = isOAuth() ? oauthProcedure(gateway, std::nullopt) : passwordProcedure(gateway, std::nullopt);
    const ImapExperiment key = co_await std::move(obtaining);
    auto rereading = storedKey();
    if (std::optional<ImapExperiment> now = co_await std::move(rereading))
        co_return *now;
    if (hasManagedSettings())
        refuse(kSetupChanged);
    auto writing = _vault.write(_account.id(), key.encode());
    co_await std::move(writing);
    // The key mode records which procedure produced the key: the OAuth marker or the
    // password-wrapped marker.
    _store->setSyncMeta(keyModeKey(_account.id()),
                        isOAuth() ? QStringLiteral("oauth-marker-v1") : QStringLiteral("password-wrapped-v1"));
    co_return key;
}

QList<ImapExperiment> MailboxKeySetup::openPasswordMarkers(const ImapExperiment &wrapping,
                                                           const QStringList &envelopes) const
{
    QList<ImapExperiment> keys;
    // Keeps every key from an envelope that opens under the wrapping key and holds valid key JSON
    // for this mailbox. A StateError propagates, and any other failure skips that envelope.
    for (const QString &envelope : envelopes) {
        try {
            const json::Json record = wrapping.open(envelope);
            keys.push_back(ImapExperiment::parse(json::asString(json::memberOrNull(record, "signature")), mailbox()));
        } catch (const StateError &) {
            throw;
        } catch (const std::exception &) {
            // Sealed under another password, altered, or not a key: not ours.
        }
    }
    return keys;
}

QCoro::Task<ImapExperiment> MailboxKeySetup::passwordProcedure(gateway::MailGateway &gateway,
                                                               std::optional<ImapExperiment> existing) const
{
    const QString box = mailbox();
    // The password-derived key is used twice: a device without a key publishes it, and, under the
    // marker group, its key text seals the published key JSON.
    auto deriving = ImapExperiment::fromPassword(box, _account.password());
    const ImapExperiment passwordKey = co_await std::move(deriving);
    const QString group = passwordMarkerGroup(box);
    // The wrapping value reuses the password key's text but takes the marker group, which every
    // device derives from the mailbox alone.
    const ImapExperiment wrapping(group, passwordKey.key(), box, ImapExperiment::kMailboxKeyPayloadLimit);

    auto reading = gateway.readEncryptedTests(_account, group);
    const QStringList envelopes = co_await std::move(reading);
    const QList<ImapExperiment> found = openPasswordMarkers(wrapping, envelopes);
    // Every opened marker must hold the same key; two markers with different keys stop the setup.
    for (const ImapExperiment &key : found)
        if (!key.sameKey(found.front()))
            refuse("This mailbox contains conflicting automatic settings keys. Use a connected device and its "
                   "encrypted key backup.");
    if (!found.isEmpty()) {
        if (!existing || existing->sameKey(found.front()))
            co_return found.front();
        refuse("This device has a different shared settings key. Restore its encrypted key backup before changing "
               "the connection.");
    }
    // Envelopes exist but none opens under this password, so a device without a key stops here
    // rather than publishing a second key.
    if (!existing && !envelopes.isEmpty())
        refuse("This mailbox already has encrypted settings under another password. Use a connected device or its "
               "encrypted key backup once.");

    // The same password gives every device the same key, so a second device
    // that finds no marker yet still ends up with the key the first one
    // publishes.
    const ImapExperiment published = existing ? *existing : passwordKey;
    auto appending = gateway.appendEncryptedTest(_account, group, wrapping.seal(published.encode(), std::nullopt, *_random));
    co_await std::move(appending);
    // Only a device without a key reads again, and it refuses if any opened marker holds a key
    // other than the one it just published.
    if (!existing) {
        auto rereading = gateway.readEncryptedTests(_account, group);
        const QStringList after = co_await std::move(rereading);
        for (const ImapExperiment &key : openPasswordMarkers(wrapping, after))
            if (!key.sameKey(published))
                refuse("Automatic settings setup changed while connecting. Reopen the account.");
    }
    co_return published;
}

QCoro::Task<QStringList> MailboxKeySetup::readOAuthMarkers(gateway::MailGateway &gateway) const
{
    auto reading = gateway.readEncryptedTests(_account, oauthMarkerGroup(mailbox()));
    const QStringList markers = co_await std::move(reading);
    // More than kMaxOAuthMarkers markers are refused before any is parsed; each remaining marker
    // must name this mailbox.
    if (markers.size() > kMaxOAuthMarkers)
        refuse("Mailbox settings setup contains too many markers.");
    QStringList groups;
    for (const QString &text : markers)
        groups.push_back(readOAuthMarker(text, mailbox()));
    co_return groups;
}

QCoro::Task<ImapExperiment> MailboxKeySetup::oauthProcedure(gateway::MailGateway &gateway,
                                                            std::optional<ImapExperiment> existing) const
{
    auto reading = readOAuthMarkers(gateway);
    const QStringList groups = co_await std::move(reading);
    // Existing markers decide the outcome: they must all name one group, a device without a key
    // must recover it (MailboxKeyRecoveryRequired), and a device with a key keeps it only when its
    // group matches.
    if (!groups.isEmpty()) {
        for (const QString &group : groups)
            if (group != groups.front())
                refuse("This mailbox has conflicting settings setup. Restore the original encrypted key backup.");
        if (!existing)
            throw MailboxKeyRecoveryRequired();
        if (existing->group() == groups.front())
            co_return *existing;
        refuse("This device has a different shared settings key. Restore the original encrypted key backup.");
    }

    // With no marker yet, the device publishes the group of its stored key, or of a new random
    // key.
    std::optional<ImapExperiment> key = existing;
    if (!key) {
        auto creating = ImapExperiment::create(mailbox(), *_random);
        key = co_await std::move(creating);
    }
    auto appending = gateway.appendEncryptedTest(_account, oauthMarkerGroup(mailbox()), oauthMarker(mailbox(), key->group()));
    co_await std::move(appending);
    auto rereading = readOAuthMarkers(gateway);
    const QStringList after = co_await std::move(rereading);
    // After appending, the first marker must name this key's group. Otherwise another device won
    // and the refusal keeps this key from being stored; any later, different group means the setup
    // changed.
    if (after.isEmpty() || after.front() != key->group())
        refuse("Another device finished mailbox settings setup first. Connect to that device once.");
    for (const QString &group : after)
        if (group != key->group())
            refuse("Mailbox settings setup changed while connecting. Reopen the account.");
    co_return *key;
}

QCoro::Task<void> MailboxKeySetup::enableAutomatic(gateway::MailGateway &gateway, FlowContext flow) const
{
    auto running =
        _store->operationGate().run(std::move(flow), [self = *this, &gateway](FlowContext held) -> QCoro::Task<void> {
            // The held flow context is passed on to automatic() and to both enable calls.
            auto obtaining = self.automatic(gateway, held);
            const QString keyText = (co_await std::move(obtaining)).encode();
            auto openingSignature = ImapSignatureSync::open(*self._store, gateway, self._account, keyText, *self._random);
            const ImapSignatureSync signature = co_await std::move(openingSignature);
            // The signature sync is enabled before the identity sync. The bootstrap becomes
            // "ready" only after both succeed, so any failure leaves the earlier value in place.
            auto enablingSignature = signature.enable(held);
            co_await std::move(enablingSignature);
            auto openingName = ImapSettingsSync::open(*self._store, gateway, self._account, keyText,
                                                      MailboxSetting::identity, *self._random);
            const ImapSettingsSync name = co_await std::move(openingName);
            auto enablingName = name.enable(held);
            co_await std::move(enablingName);
            self._store->setSyncMeta(bootstrapKey(self._account.id()), QStringLiteral("ready"));
        });
    co_await std::move(running);
}

} // namespace veltrano

// ClientStore::saveAll: one batch of records and the journal writes of the
// encrypted mailbox sync, in one transaction. A record that a mailbox journal
// owns (it has a route, "imap-signature-route:<id>") never changes without
// its journal entry; a record without a route is queued as an outbound
// change.

#include "core/crypto.h"
#include "core/encoding.h"
#include "data/settings/client_store.h"

#include <algorithm>
#include <array>

namespace veltrano {

namespace {

const QString routePrefix = QStringLiteral("imap-signature-route:");

QString signatureSyncChanged() { return QStringLiteral("Signature sync changed. Reopen the editor."); }
QString appearanceElsewhere() { return QStringLiteral("Appearance sync belongs to another mailbox."); }

bool isSupportedKind(const QString &kind)
{
    static const std::array<QString, 4> kinds{QStringLiteral("identity"), QStringLiteral("signature"),
                                              QStringLiteral("preference"), QStringLiteral("account")};
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Credentials live in the device vault, never in records that are queued for
// other devices: any member name that looks like one refuses the payload,
// whatever its value. Only names are inspected.
bool namesASecret(const json::Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString name = QString::fromStdString(it.key()).toLower();
            if (name.contains(QLatin1String("password")) || name.contains(QLatin1String("token")) ||
                name.contains(QLatin1String("secret")))
                return true;
            if (namesASecret(it.value()))
                return true;
        }
    } else if (value.is_array()) {
        for (const json::Json &item : value) {
            if (namesASecret(item))
                return true;
        }
    }
    return false;
}

bool isGroupId(const QString &group)
{
    if (group.size() != 32)
        return false;
    for (const QChar c : group) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

bool kindFitsRecord(const ImapSettingsWrite &write)
{
    if (write.kind == QLatin1String("signature"))
        return write.recordId.startsWith(QLatin1String("signature:"));
    if (write.kind == QLatin1String("identity"))
        return write.recordId.startsWith(QLatin1String("identity:"));
    if (write.kind == QLatin1String("preference"))
        return write.recordId == QLatin1String("preferences");
    return false;
}

// Filed by the write's kind, whichever argument of saveAll carried it.
QString journalKey(const ImapSettingsWrite &write)
{
    const bool signature = write.kind == QLatin1String("signature");
    return (signature ? QStringLiteral("imap-signature-journal-v1:") : QStringLiteral("imap-settings-journal-v1:")) +
           write.group;
}

// Both are compared as JSON texts with members in their order: a payload
// that differs only in member order is another payload.
bool samePayload(const json::Json &a, const json::Json &b) { return json::dump(a) == json::dump(b); }

} // namespace

void ClientStore::saveAll(const std::vector<ClientRecord> &records, const SaveAllOptions &options)
{
    for (const ClientRecord &record : records) {
        if (record.id.isEmpty() || !isSupportedKind(record.kind) || !record.payload.is_object())
            throw ArgumentError(QStringLiteral("Unsupported app record"));
        if (namesASecret(record.payload))
            throw ArgumentError(QStringLiteral("Secrets belong in the device vault"));
    }

    std::vector<const ImapSettingsWrite *> journalWrites;
    for (const ImapSettingsWrite &write : options.imapSettings)
        journalWrites.push_back(&write);
    if (options.imapSignature)
        journalWrites.push_back(&*options.imapSignature);
    for (auto a = journalWrites.begin(); a != journalWrites.end(); ++a) {
        for (auto b = journalWrites.begin(); b != a; ++b) {
            if ((*a)->recordId == (*b)->recordId)
                throw ArgumentError(QStringLiteral("Duplicate encrypted setting write."));
        }
    }

    // The write lock comes before every check, so the checks hold against
    // other processes until the commit; any failure rolls the batch back.
    Transaction transaction(_db, Transaction::Kind::Immediate);
    for (const ImapSettingsWrite *write : journalWrites)
        applyJournalWrite(*write, records);
    for (const ClientRecord &record : records)
        writeRecord(record, options, journalWrites);
    transaction.commit();
    _changes.notify();
}

void ClientStore::applyJournalWrite(const ImapSettingsWrite &write, const std::vector<ClientRecord> &records)
{
    if (!kindFitsRecord(write) || !isGroupId(write.group))
        throw StateError(signatureSyncChanged());
    const auto matching = std::count_if(records.begin(), records.end(), [&](const ClientRecord &record) {
        return record.id == write.recordId && record.kind == write.kind && samePayload(record.payload, write.payload);
    });
    if (matching != 1)
        throw StateError(signatureSyncChanged());
    const QString routeKey = routePrefix + write.recordId;
    const std::optional<QString> route = syncMeta(routeKey);
    if (write.enable ? route.has_value() : route != write.group)
        throw StateError(signatureSyncChanged());
    const QString stateKey = journalKey(write);
    if (syncMeta(stateKey) != write.expectedState)
        throw StateError(signatureSyncChanged());

    if (write.recordId == QLatin1String("preferences")) {
        const QString account = write.accountId.value_or(QString());
        if (account.isEmpty())
            throw StateError(appearanceElsewhere());
        const QString accountKey = QStringLiteral("imap-preferences-account");
        if (!write.enable && syncMeta(accountKey) != account)
            throw StateError(appearanceElsewhere());
        writeMeta(accountKey, account);
    }
    if (write.enable) {
        storeRecoverySnapshot(write.recordId);
        discardPending(write.recordId);
        clearConflict(write.recordId);
    }
    writeMeta(routeKey, write.group);
    writeMeta(stateKey, write.nextState);
}

// What the record was locally when its journal took it over, so the user can
// go back to it: {"local", "pending", "conflicts"} in this order.
void ClientStore::storeRecoverySnapshot(const QString &recordId)
{
    json::Json conflictsOfRecord = json::Json::array();
    const std::string entityId = recordId.toStdString();
    for (json::Json &conflict : conflicts()) {
        const auto it = conflict.find("entityId");
        if (it != conflict.end() && it->is_string() && it->get_ref<const std::string &>() == entityId)
            conflictsOfRecord.push_back(std::move(conflict));
    }
    json::Json snapshot = json::Json::object();
    const std::optional<json::Json> local = read(recordId);
    snapshot["local"] = local ? *local : json::Json(nullptr);
    snapshot["pending"] = json::Json(pendingRows(recordId));
    snapshot["conflicts"] = std::move(conflictsOfRecord);
    writeMeta(QStringLiteral("imap-signature-recovery:") + recordId, json::dumpText(snapshot));
}

void ClientStore::writeRecord(const ClientRecord &record, const SaveAllOptions &options,
                              const std::vector<const ImapSettingsWrite *> &journalWrites)
{
    // Routes set by this batch's journal writes count too.
    const bool routed = isImapManaged(record.id);
    if (routed) {
        const bool journaled = std::any_of(journalWrites.begin(), journalWrites.end(), [&](const ImapSettingsWrite *w) {
            return w->recordId == record.id && w->kind == record.kind;
        });
        if (!journaled)
            throw StateError(QStringLiteral("This setting must be saved through encrypted IMAP."));
    }
    const std::int64_t current = revision(record.id);
    if (options.expectedRevisions) {
        const auto expected = options.expectedRevisions->find(record.id);
        if (expected == options.expectedRevisions->end() || expected->second != current)
            throw StateError(QStringLiteral("Settings changed while the editor was open."));
    }
    const QString text = json::dumpText(record.payload);
    _db.run(QStringLiteral("INSERT INTO records (id, kind, revision, payload) VALUES (?1, ?2, ?3, ?4) "
                           "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, revision = excluded.revision, "
                           "payload = excluded.payload"),
            record.id, record.kind, current + 1, seal(QStringLiteral("records"), record.id, QStringLiteral("payload"), text));
    if (routed)
        return;
    const QByteArray idBytes = _random->bytes(16);
    if (idBytes.size() != 16)
        throw crypto::CryptoFailure();
    const QString changeId = encoding::hexEncode(idBytes);
    _db.run(QStringLiteral("INSERT INTO changes (change_id, entity_id, kind, base_revision, payload) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)"),
            changeId, record.id, record.kind, current, seal(QStringLiteral("changes"), changeId, QStringLiteral("payload"), text));
}

} // namespace veltrano

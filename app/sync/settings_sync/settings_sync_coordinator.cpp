/*
 * Saves the settings screen's records. Records kept through a mailbox journal first get a journal
 * write from a MailboxRecordSync. save runs saveHere under the store's operation gate, using a
 * copy of the coordinator. For each such record, saveHere finds the owning account with owner and
 * reads that account's mailbox key once per save. It then opens a sync of the record's kind and
 * collects the write that sync prepares. Every kept record and write then goes to a single saveAll
 * call with the screen's expected revisions.
 */
#include "sync/settings_sync/settings_sync_coordinator.h"

#include "core/errors.h"
#include "sync/settings_sync/mailbox_record_sync.h"

#include <QHash>

namespace veltrano {

namespace {

// A "signature" kind maps to signature; otherwise the id "preferences" is the appearance record
// and every other id is taken as an identity record.
MailboxRecordKind kindOf(const ClientRecord &document)
{
    if (document.kind == QLatin1String("signature"))
        return MailboxRecordKind::signature;
    return document.id == QLatin1String("preferences") ? MailboxRecordKind::appearance : MailboxRecordKind::identity;
}

} // namespace

SettingsSyncCoordinator::SettingsSyncCoordinator(ClientStore &store, gateway::MailGateway &gateway,
                                                 QList<ClientAccount> accounts, ReadKey readKey)
    : _store(&store), _gateway(&gateway), _accounts(std::move(accounts)), _readKey(std::move(readKey))
{
}

QCoro::Task<void> SettingsSyncCoordinator::save(std::vector<ClientRecord> documents,
                                                std::map<QString, std::int64_t> expectedRevisions) const
{
    auto running = _store->operationGate().run(
        {}, [self = *this, documents = std::move(documents),
             expected = std::move(expectedRevisions)](FlowContext) { return self.saveHere(documents, expected); });
    co_await std::move(running);
}

const ClientAccount &SettingsSyncCoordinator::owner(const ClientRecord &document) const
{
    // The preferences record has no account in its id, so its owner comes from the
    // "imap-preferences-account" meta value, or an empty id when unset. Other ids give everything
    // after the first colon, e.g. "identity:a7" gives "a7".
    const QString accountId = document.id == QLatin1String("preferences")
        ? _store->syncMeta(QStringLiteral("imap-preferences-account")).value_or(QString())
        : document.id.section(QLatin1Char(':'), 1);
    const ClientAccount *found = nullptr;
    int matches = 0;
    for (const ClientAccount &account : _accounts) {
        if (account.id() == accountId) {
            found = &account;
            ++matches;
        }
    }
    // Both a missing account and two accounts sharing the id are refused.
    if (matches != 1)
        throw StateError(QStringLiteral("The mailbox that syncs these settings is missing."));
    return *found;
}

QCoro::Task<void> SettingsSyncCoordinator::saveHere(std::vector<ClientRecord> documents,
                                                    std::map<QString, std::int64_t> expectedRevisions) const
{
    std::vector<ClientRecord> records;
    std::vector<ImapSettingsWrite> writes;
    QHash<QString, QString> keys; // account id -> key text, for this save only
    for (const ClientRecord &document : documents) {
        // Records not managed through IMAP are stored as given, with no journal write and no key
        // needed.
        if (!_store->isImapManaged(document.id)) {
            records.push_back(document);
            continue;
        }
        const ClientAccount &account = owner(document);
        // A key is read once per account per save, so several records of one account share a
        // single read.
        if (!keys.contains(account.id())) {
            auto reading = _readKey(account);
            const std::optional<QString> key = co_await std::move(reading);
            if (!key)
                throw StateError(QStringLiteral("The shared mailbox settings key is missing."));
            keys.insert(account.id(), *key);
        }
        const QString keyText = keys.value(account.id());
        const auto revision = expectedRevisions.find(document.id);
        // A routed record must have the revision the screen read; without it prepare has nothing
        // to compare against.
        if (revision == expectedRevisions.end())
            throw StateError(QStringLiteral("Reopen Settings before saving."));

        auto opening = MailboxRecordSync::open(*_store, *_gateway, account, keyText, kindOf(document));
        const MailboxRecordSync sync = co_await std::move(opening);
        auto preparing = sync.prepare(document, revision->second);
        std::optional<ImapSettingsWrite> write = co_await std::move(preparing);
        // An unchanged value is left out entirely.
        if (!write)
            continue;
        writes.push_back(std::move(*write));
        records.push_back(document);
    }
    SaveAllOptions options;
    // The whole revision map is passed on, including entries for records left out above.
    options.expectedRevisions = std::move(expectedRevisions);
    options.imapSettings = std::move(writes);
    _store->saveAll(records, options);
}

} // namespace veltrano

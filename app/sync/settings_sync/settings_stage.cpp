/*
 * Builds the journals a mailbox setting sync works with, plus a few helpers around the store, an
 * account and the mailbox key. storedSettingsJournal gives an ImapJournal read, write and
 * compare-and-set functions that go straight to one sync-meta key of the store.
 * SettingsStage::make instead gives its journal functions that only touch an in-memory copy seeded
 * from that key, then loads it. synchronizeJournal and adoptMailboxHead both drive a journal and
 * then reduce its heads to one value or fail.
 */
#include "sync/settings_sync/settings_stage.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "mail/settings/imap_test_changes.h"

namespace veltrano {

ImapJournal storedSettingsJournal(ClientStore &store, const QString &metaKey, const ImapExperiment &key,
                                  RandomSource &random)
{
    // The three lambdas below copy this pointer and the meta key, so they reach the store itself
    // for as long as the journal keeps them.
    ClientStore *held = &store;
    return ImapJournal(
        key, [held, metaKey] { return held->syncMeta(metaKey); },
        [held, metaKey](const QString &text) { held->setSyncMeta(metaKey, text); },
        [held, metaKey](const std::optional<QString> &expected, const QString &next) {
            held->compareAndSetSyncMeta(metaKey, expected, next);
        },
        random);
}

void saveJournaled(ClientStore &store, const ClientRecord &record, std::int64_t revision, ImapSettingsWrite write)
{
    SaveAllOptions options;
    // Only this record's revision is expected, so saveAll refuses the whole save when the record
    // has moved past `revision` since it was read.
    options.expectedRevisions = std::map<QString, std::int64_t>{{record.id, revision}};
    options.imapSettings.push_back(std::move(write));
    store.saveAll({record}, options);
}

std::optional<json::Json> recoveredLocalPayload(ClientStore &store, const QString &recordId)
{
    const std::optional<QString> text = store.syncMeta(QStringLiteral("imap-signature-recovery:") + recordId);
    if (!text)
        return std::nullopt;
    json::Json snapshot;
    try {
        // A parse failure is caught here so that the object check below decides the outcome for
        // unreadable text as well.
        snapshot = json::parse(*text);
    } catch (const FormatError &) {
    }
    if (!snapshot.is_object())
        throw FormatError(QStringLiteral("Invalid recovery record."));
    // memberOrNull makes an absent "local" and a null one the same case, both returning nothing.
    const json::Json &local = json::memberOrNull(snapshot, "local");
    if (local.is_null())
        return std::nullopt;
    return local;
}

QString mailboxOf(const ClientAccount &account)
{
    // For example, host "Mail.Host" and user "user1" give "mail.host/user1"; only the host is
    // lowered.
    return account.imapHost().toLower() + QLatin1Char('/') + account.username();
}

QByteArray deriveFromMailboxKey(const ImapExperiment &mailboxKey, const QByteArray &message)
{
    QByteArray keyBytes = encoding::base64Decode(QStringView(mailboxKey.key()));
    QByteArray result = crypto::hmacSha256(keyBytes, message);
    // The decoded key bytes are wiped once the MAC is computed; only the derived bytes leave this
    // function.
    crypto::secureClear(keyBytes);
    return result;
}

QCoro::Task<SettingsStage> SettingsStage::make(ClientStore &store, QString metaKey, ImapExperiment key,
                                               RandomSource &random)
{
    SettingsStage stage;
    stage._base = store.syncMeta(metaKey);
    // Starts equal to the base text, so until something is queued or ingested workingState returns
    // exactly what the store held.
    stage._working = std::make_shared<std::optional<QString>>(stage._base);
    std::shared_ptr<std::optional<QString>> working = stage._working;
    // The empty CompareAndWriteState and the lambdas over the shared copy mean that loading,
    // queueing and ingesting never write to the store.
    stage._journal = std::make_unique<ImapJournal>(
        std::move(key), [working] { return *working; }, [working](const QString &text) { *working = text; },
        ImapJournal::CompareAndWriteState{}, random);
    auto loading = stage._journal->load();
    co_await std::move(loading);
    co_return stage;
}

QCoro::Task<std::optional<json::Json>> synchronizeJournal(ImapJournal &journal, ImapTestPageReader fetch,
                                                          ImapJournal::Upload upload, ImapTestCanContinue canContinue)
{
    auto passing = journal.synchronize(std::move(fetch), std::move(upload), std::move(canContinue));
    co_await std::move(passing);
    const std::vector<json::Json> heads = journal.heads();
    // Zero heads or two or more competing heads both yield nothing; the caller cannot tell them
    // apart from the result.
    if (heads.size() != 1)
        co_return std::nullopt;
    if (!journal.savedState())
        throw StateError(QStringLiteral("Signature sync changed. Reopen the editor."));
    co_return heads.front();
}

QCoro::Task<json::Json> SettingsStage::adoptMailboxHead(ImapTestPageReader fetch, QString firstVersion, QString conflict)
{
    // The ingested records replace the working copy, not the stored text.
    auto collecting = collectImapChanges(std::move(fetch), std::nullopt, 0);
    const ImapTestChanges history = co_await std::move(collecting);
    auto ingesting = _journal->ingest(history.records, history);
    co_await std::move(ingesting);
    std::vector<json::Json> heads = _journal->heads();
    if (heads.size() > 1)
        throw StateError(conflict);
    // The first version is queued only when the history has no head at all, and heads are read
    // again so front() sees it.
    if (heads.empty()) {
        auto queueing = _journal->queue(firstVersion);
        co_await std::move(queueing);
        heads = _journal->heads();
    }
    co_return heads.front();
}

QString SettingsStage::workingState() const
{
    // Empty only when the meta key held nothing and no record was ever staged.
    if (!*_working)
        throw StateError(QStringLiteral("Signature sync changed. Reopen the editor."));
    return **_working;
}

} // namespace veltrano

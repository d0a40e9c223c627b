#pragma once
// Keeps the mail signature of one account the same on every device that
// holds the account's mailbox key. The signature in use is the record
// "signature:<account id>" with the payload {"text": signature}; its shared
// history is a record journal under a signature sub-key of the mailbox key
// ("imap-signature-journal-v1:<sub-key group>"), whose versions carry the
// signature text itself (any text of at most 2,048 units, the empty text
// included).
//
// It works like ImapSettingsSync (imap_settings_sync.h): the same route,
// recovery snapshot, staged journal and single closing saveAll, the same
// gate for synchronize() and enable(). Versions that do not open under the
// sub-key (written by anyone else, altered, of another group) fail the read
// before anything is taken in.

#include "data/gate/flow_context.h"
#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "mail/gateway/mail_gateway.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/settings_journal/imap_journal.h"
#include "sync/settings_sync/settings_stage.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

// The labels of the signature sub-key's key and group. Every device that
// shares mailboxes must use the same values.
inline constexpr char kSignatureSubKeyKeyLabel[] = "veltrano-mailbox-signature-key-v1/";
inline constexpr char kSignatureSubKeyGroupLabel[] = "veltrano-mailbox-signature-group-v1/";
static_assert(sizeof(kSignatureSubKeyKeyLabel) - 1 == 34);
static_assert(sizeof(kSignatureSubKeyGroupLabel) - 1 == 36);

class ImapSignatureSync {
public:
    static QCoro::Task<ImapSignatureSync> open(ClientStore &store, gateway::MailGateway &gateway,
                                               ClientAccount account, QString keyText,
                                               RandomSource &random = RandomSource::secure());

    const ClientAccount &account() const { return _account; }
    const ImapExperiment &subKey() const { return _subKey; }
    QString id() const { return QStringLiteral("signature:") + _account.id(); }
    bool enabled() const;

    QCoro::Task<ImapJournal> read() const;
    QCoro::Task<ImapJournal> synchronize(FlowContext flow = {}, ImapTestCanContinue canContinue = {}) const;
    QCoro::Task<void> enable(FlowContext flow = {}) const;
    // `document` must be this record with {"text": signature}.
    QCoro::Task<std::optional<ImapSignatureWrite>> prepare(ClientRecord document, std::int64_t expectedRevision) const;
    QCoro::Task<void> resolve(QString text, QSet<QString> heads) const;
    QCoro::Task<void> restorePrevious(QSet<QString> heads) const;
    // The signature from before sync was switched on, or nothing.
    std::optional<QString> previousLocalSignature() const;

    static ImapExperiment deriveSubKey(const ImapExperiment &mailboxKey);
    // What open() checks without making a sync: the key parses for the
    // account's mailbox and its sub-key owns the route, if there is one.
    // Returns the sub-key.
    static ImapExperiment ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText);

private:
    ImapSignatureSync(ClientStore &store, gateway::MailGateway &gateway, ClientAccount account, ImapExperiment subKey,
                      RandomSource &random);

    QString journalKey() const;
    // The record's "text": nothing without a record or a "text"; a value
    // that is not text is a TypeError.
    std::optional<QString> storedText() const;
    ImapTestPageReader fetch() const;
    ImapJournal::Upload upload() const;
    ImapSignatureWrite write(SettingsStage &stage, const QString &text, bool enable = false) const;
    void save(const QString &text, std::int64_t revision, ImapSignatureWrite write) const;

    ClientStore *_store;
    gateway::MailGateway *_gateway;
    ClientAccount _account;
    ImapExperiment _subKey;
    RandomSource *_random;
};

} // namespace veltrano

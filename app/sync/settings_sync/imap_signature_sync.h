#pragma once
// Keeps the mail signature of one account the same on every device that
// holds the account's mailbox key: the mailbox-record flow
// (mailbox_record_sync.h) for the record "signature:<account id>", whose
// payload is {"text": signature} and whose journal versions carry the
// signature text itself, with the signature as text where it comes in or
// goes out.

#include "sync/settings_sync/mailbox_record_sync.h"

namespace veltrano {

class ImapSignatureSync : public MailboxRecordSync {
public:
    static QCoro::Task<ImapSignatureSync> open(ClientStore &store, gateway::MailGateway &gateway,
                                               ClientAccount account, QString keyText,
                                               RandomSource &random = RandomSource::secure());

    // `document` must be this record with {"text": signature}.
    QCoro::Task<std::optional<ImapSignatureWrite>> prepare(ClientRecord document, std::int64_t expectedRevision) const;
    QCoro::Task<void> resolve(QString text, QSet<QString> heads) const;
    // The signature from before sync was switched on, or nothing.
    std::optional<QString> previousLocalSignature() const;

    static ImapExperiment deriveSubKey(const ImapExperiment &mailboxKey);
    static ImapExperiment ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText);

private:
    explicit ImapSignatureSync(MailboxRecordSync flow);
};

} // namespace veltrano

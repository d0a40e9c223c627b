#pragma once
// What the workspace and start-up use of a mail gateway: the folder list and
// the newest page of a folder's headers for the lists, reading messages
// (and reading ahead), the verification of a new account, and the care of
// the gateway's parked IMAP sessions. GatewayMailAccess serves it from the
// mail gateway; tests give a scripted one.
//
// Every operation throws MailFailure (transient when the same request may
// succeed later); verification also lets OAuthFailure and
// OutgoingMailVerificationFailure through. Calls come from the UI thread.

#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

// Gives the account with usable credentials before the gateway uses it;
// with `forceRefresh` after the provider rejected its token. Its failures
// reach the gateway's caller unchanged.
using MailAccountResolver = std::function<QCoro::Task<ClientAccount>(ClientAccount account, bool forceRefresh)>;

class MailAccess {
public:
    virtual ~MailAccess() = default;

    // The account's folders (the unread count is known for the inbox only).
    virtual QCoro::Task<QList<MailFolder>> folders(ClientAccount account) = 0;
    // The newest page (50) of the folder's headers, newest first, bodies not
    // loaded.
    virtual QCoro::Task<QList<MailItem>> messages(ClientAccount account, QString folderPath) = 0;
    // The message (bodyLoaded false) with its body, formatted body and
    // attachments.
    virtual QCoro::Task<MailItem> read(ClientAccount account, MailItem message) = 0;
    // Fresh flags and headers of loaded messages of one folder (IMAP: of
    // one UIDVALIDITY, at most 500) that the server still holds.
    virtual QCoro::Task<QList<MailItem>> refreshLoadedHeaders(ClientAccount account, QString folderPath,
                                                              QList<MailItem> loaded) = 0;
    // Reading ahead: the message with its body, or nothing when the
    // provider or the message's size does not qualify.
    virtual QCoro::Task<std::optional<MailItem>> prefetchBody(ClientAccount account, MailItem message) = 0;
    // The message read again in full, attachments of at most 10 MiB with
    // their bytes.
    virtual QCoro::Task<MailItem> downloadAttachments(ClientAccount account, MailItem message) = 0;
    // Lists the folders and, for accounts that do not use Graph, opens and
    // closes an SMTP session.
    virtual QCoro::Task<void> verify(ClientAccount account) = 0;
    // verify() for credentials just entered or signed in: on a mail access
    // of its own without the owner's resolver, so a stored copy of the same
    // account (with the tokens being replaced) never stands in for them.
    virtual QCoro::Task<void> verifyFreshCredentials(ClientAccount account) = 0;
    // Parks up to max(5, distinct non-Graph accounts) idle IMAP sessions.
    virtual void configureBrowseAccounts(const QList<ClientAccount> &accounts) = 0;
    // After the browse operations in progress, disconnects every pooled
    // session; disconnect failures are ignored.
    virtual QCoro::Task<void> closeBrowsing() = 0;
};

// Builds the mail access of one owner; the resolver may be empty (accounts
// used as passed).
using MailAccessFactory = std::function<std::shared_ptr<MailAccess>(MailAccountResolver resolver)>;

} // namespace veltrano

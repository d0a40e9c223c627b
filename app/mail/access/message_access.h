#pragma once
// What the mail window does to one message beyond listing: reading its body,
// paging older headers, changing its marks, moving and deleting it, and
// downloading its attachments. The gateway implements it; tests give a
// scripted one (tests/support/scripted_message_access.h).
//
// Every operation throws MailFailure (transient when the same request may
// succeed later; MailSignInUnavailable when the sign-in is refused for now).
// Calls come from the UI thread.

#include "domain/client_account.h"
#include "domain/mail_item.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class MessageAccess {
public:
    virtual ~MessageAccess() = default;

    // The message with its body, formatted body and attachment list (bytes
    // of inline pictures included).
    virtual QCoro::Task<MailItem> read(ClientAccount account, MailItem message) = 0;
    // Up to 50 headers below `beforeUid` (IMAP: the smallest loaded UID and
    // its UIDVALIDITY; Graph: 0 and 0, the next page of the last listing).
    virtual QCoro::Task<MailSearchResult> olderMessages(ClientAccount account, QString folder, qint64 beforeUid,
                                                        qint64 uidValidity) = 0;
    // Sets each mark that is given.
    virtual QCoro::Task<void> flag(ClientAccount account, MailItem message, std::optional<bool> read,
                                   std::optional<bool> starred) = 0;
    virtual QCoro::Task<void> move(ClientAccount account, MailItem message, QString destination) = 0;
    // Only for a message of the provider's Trash folder.
    virtual QCoro::Task<void> deletePermanently(ClientAccount account, MailItem message) = 0;
    // Batches of 1 to 100 messages of one folder, one request each: exactly
    // one mark is given to flagMany; deletePermanentlyMany only in the
    // provider's Trash folder.
    virtual QCoro::Task<void> flagMany(ClientAccount account, QList<MailItem> messages, std::optional<bool> read,
                                       std::optional<bool> starred) = 0;
    virtual QCoro::Task<void> moveMany(ClientAccount account, QList<MailItem> messages, QString destination) = 0;
    virtual QCoro::Task<void> deletePermanentlyMany(ClientAccount account, QList<MailItem> messages) = 0;
    // The user's own folders: `folder` is the IMAP path or the Graph folder
    // id. emptyTrash gives how many messages the Trash folder held.
    virtual QCoro::Task<void> createFolder(ClientAccount account, QString name) = 0;
    virtual QCoro::Task<void> renameFolder(ClientAccount account, QString folder, QString newName) = 0;
    virtual QCoro::Task<void> deleteEmptyFolder(ClientAccount account, QString folder) = 0;
    virtual QCoro::Task<int> emptyTrash(ClientAccount account, QString trashPath) = 0;
    // The message read again with the bytes of every attachment small
    // enough to download.
    virtual QCoro::Task<MailItem> downloadAttachments(ClientAccount account, MailItem message) = 0;
};

// Builds the message access of the mail window.
using MessageAccessFactory = std::function<std::shared_ptr<MessageAccess>()>;

} // namespace veltrano

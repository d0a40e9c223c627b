/*
 * Serves MessageAccess calls: read and downloadAttachments go through the GatewayMailAccess, and
 * every other call goes straight to its gateway. Each coroutine copies `_access` into a local
 * shared pointer before starting the work, so the mail access, and the gateway it owns, outlive
 * the call. Results and failures come back unchanged; the void calls only report that they
 * finished.
 */
#include "mail/access/gateway_message_access.h"

namespace veltrano {

QCoro::Task<MailItem> GatewayMessageAccess::read(ClientAccount account, MailItem message)
{
    // Goes through GatewayMailAccess::read, which keeps its own pointer to the gateway for the
    // length of the read.
    const std::shared_ptr<GatewayMailAccess> access = _access;
    auto reading = access->read(std::move(account), std::move(message));
    co_return co_await std::move(reading);
}

QCoro::Task<MailSearchResult> GatewayMessageAccess::olderMessages(ClientAccount account, QString folder,
                                                                  qint64 beforeUid, qint64 uidValidity)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // gateway() returns a reference into the object that the local copy keeps alive, so the
    // reference stays valid across the await. beforeUid and uidValidity are passed on as given.
    auto paging = access->gateway().olderMessages(std::move(account), std::move(folder), beforeUid, uidValidity);
    co_return co_await std::move(paging);
}

QCoro::Task<void> GatewayMessageAccess::flag(ClientAccount account, MailItem message, std::optional<bool> read,
                                             std::optional<bool> starred)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // Both optional flags are passed through as given; nothing is decided about them here.
    auto flagging = access->gateway().flag(std::move(account), std::move(message), read, starred);
    co_await std::move(flagging);
}

QCoro::Task<void> GatewayMessageAccess::move(ClientAccount account, MailItem message, QString destination)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // The destination folder is handed on as given.
    auto moving = access->gateway().move(std::move(account), std::move(message), std::move(destination));
    co_await std::move(moving);
}

QCoro::Task<void> GatewayMessageAccess::deletePermanently(ClientAccount account, MailItem message)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // One message is deleted through the gateway's single-message call.
    auto deleting = access->gateway().deletePermanently(std::move(account), std::move(message));
    co_await std::move(deleting);
}

QCoro::Task<void> GatewayMessageAccess::flagMany(ClientAccount account, QList<MailItem> messages,
                                                 std::optional<bool> read, std::optional<bool> starred)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // The whole list is sent in one call to the gateway, not one call per message.
    auto flagging = access->gateway().flagMany(std::move(account), std::move(messages), read, starred);
    co_await std::move(flagging);
}

QCoro::Task<void> GatewayMessageAccess::moveMany(ClientAccount account, QList<MailItem> messages, QString destination)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // The whole list goes to the gateway in one call, with a single destination.
    auto moving = access->gateway().moveMany(std::move(account), std::move(messages), std::move(destination));
    co_await std::move(moving);
}

QCoro::Task<void> GatewayMessageAccess::deletePermanentlyMany(ClientAccount account, QList<MailItem> messages)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // The whole list goes to the gateway in one call.
    auto deleting = access->gateway().deletePermanentlyMany(std::move(account), std::move(messages));
    co_await std::move(deleting);
}

QCoro::Task<void> GatewayMessageAccess::createFolder(ClientAccount account, QString name)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // The name is passed through unchanged; any checks on it happen inside the gateway.
    auto creating = access->gateway().createFolder(std::move(account), std::move(name));
    co_await std::move(creating);
}

QCoro::Task<void> GatewayMessageAccess::renameFolder(ClientAccount account, QString folder, QString newName)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // Both the folder and the new name go to the gateway as given.
    auto renaming = access->gateway().renameFolder(std::move(account), std::move(folder), std::move(newName));
    co_await std::move(renaming);
}

QCoro::Task<void> GatewayMessageAccess::deleteEmptyFolder(ClientAccount account, QString folder)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // Whether the folder is empty is left for the gateway to decide.
    auto deleting = access->gateway().deleteEmptyFolder(std::move(account), std::move(folder));
    co_await std::move(deleting);
}

QCoro::Task<int> GatewayMessageAccess::emptyTrash(ClientAccount account, QString trashPath)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // The count the gateway reports is returned unchanged.
    auto emptying = access->gateway().emptyTrash(std::move(account), std::move(trashPath));
    co_return co_await std::move(emptying);
}

QCoro::Task<MailItem> GatewayMessageAccess::downloadAttachments(ClientAccount account, MailItem message)
{
    const std::shared_ptr<GatewayMailAccess> access = _access;
    // This goes through the mail access rather than the gateway, so it takes the same path as
    // GatewayMailAccess::downloadAttachments.
    auto downloading = access->downloadAttachments(std::move(account), std::move(message));
    co_return co_await std::move(downloading);
}

} // namespace veltrano

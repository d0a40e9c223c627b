#pragma once
// The message access served by the workspace's gateway mail access: reads
// and attachment downloads through it, older pages, marks, moves and
// permanent deletes on its gateway. Holds the mail access (and with it the
// gateway) until the last call ends.

#include "mail/access/gateway_mail_access.h"
#include "mail/access/message_access.h"

#include <memory>

namespace veltrano {

class GatewayMessageAccess : public MessageAccess {
public:
    explicit GatewayMessageAccess(std::shared_ptr<GatewayMailAccess> access) : _access(std::move(access)) {}

    QCoro::Task<MailItem> read(ClientAccount account, MailItem message) override;
    QCoro::Task<MailSearchResult> olderMessages(ClientAccount account, QString folder, qint64 beforeUid,
                                                qint64 uidValidity) override;
    QCoro::Task<void> flag(ClientAccount account, MailItem message, std::optional<bool> read,
                           std::optional<bool> starred) override;
    QCoro::Task<void> move(ClientAccount account, MailItem message, QString destination) override;
    QCoro::Task<void> deletePermanently(ClientAccount account, MailItem message) override;
    QCoro::Task<void> flagMany(ClientAccount account, QList<MailItem> messages, std::optional<bool> read,
                               std::optional<bool> starred) override;
    QCoro::Task<void> moveMany(ClientAccount account, QList<MailItem> messages, QString destination) override;
    QCoro::Task<void> deletePermanentlyMany(ClientAccount account, QList<MailItem> messages) override;
    QCoro::Task<void> createFolder(ClientAccount account, QString name) override;
    QCoro::Task<void> renameFolder(ClientAccount account, QString folder, QString newName) override;
    QCoro::Task<void> deleteEmptyFolder(ClientAccount account, QString folder) override;
    QCoro::Task<int> emptyTrash(ClientAccount account, QString trashPath) override;
    QCoro::Task<MailItem> downloadAttachments(ClientAccount account, MailItem message) override;

private:
    std::shared_ptr<GatewayMailAccess> _access;
};

} // namespace veltrano

/*
 * Reads a Graph account's folders through the gateway's Graph runner, which hands an access token
 * to the reader's folder call.
 */
#include "mail/gateway/graph_folder_list.h"

#include "mail/gateway/mail_gateway.h"

namespace veltrano::gateway {

QCoro::Task<QList<MailFolder>> graphFolderList(MailGateway &gateway, graph::GraphMailReader &reader,
                                               ClientAccount account)
{
    // The id is taken before the account is moved into graphRead, because the lambda still needs
    // it.
    const QString accountId = account.id();
    auto reading = gateway.graphRead(std::move(account), [&](QString accessToken) {
        return reader.folders(std::move(accessToken), accountId);
    });
    co_return co_await std::move(reading);
}

} // namespace veltrano::gateway

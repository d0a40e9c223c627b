#pragma once
// The online search through the workspace's mail gateway.

#include "mail/access/gateway_mail_access.h"
#include "ui/search/mail_search_state.h"

#include <memory>

namespace veltrano::search {

class GatewayMailSearcher : public MailSearcher {
public:
    explicit GatewayMailSearcher(std::shared_ptr<GatewayMailAccess> access) : _access(std::move(access)) {}
    QCoro::Task<MailSearchResult> search(ClientAccount account, QString folder, QString query) override
    {
        // The access stays alive for as long as the search runs.
        const std::shared_ptr<GatewayMailAccess> access = _access;
        auto searching = access->gateway().search(std::move(account), std::move(folder), std::move(query));
        co_return co_await std::move(searching);
    }

private:
    std::shared_ptr<GatewayMailAccess> _access;
};

} // namespace veltrano::search

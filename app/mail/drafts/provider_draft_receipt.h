#pragma once
// What an upload left at the provider: the destination it went to and the
// UIDs of the copies of the revision found there afterwards. Built only by
// the gateway's upload; the staging that records it checks the UIDs.

#include "domain/provider_draft_target.h"

#include <QList>

#include <cstdint>

namespace veltrano {

struct ProviderDraftReceipt {
    ProviderDraftTarget target;
    QList<std::int64_t> uids;
};

} // namespace veltrano

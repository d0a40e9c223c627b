#pragma once
// A write to the offline mailbox cache lost a race: another write to the same
// account, a stale refresh token, or a clearing of the cache came first.
// Nothing was written; the caller may capture a new token and refresh again.

#include "core/errors.h"

namespace veltrano {

class MailboxCacheChanged : public StateError {
public:
    MailboxCacheChanged() : StateError(QStringLiteral("Offline copy changed. Retry later.")) {}
};

} // namespace veltrano

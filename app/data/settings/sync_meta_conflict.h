#pragma once
// A compare-and-set of a meta value found another value than the one its
// caller read: someone else wrote the key in between. The caller reloads.

#include "core/errors.h"

namespace veltrano {

class SyncMetaConflict : public StateError {
public:
    SyncMetaConflict() : StateError(QStringLiteral("Saved sync state changed. Reload before retrying.")) {}
};

} // namespace veltrano

#pragma once

#include "core/errors.h"

namespace veltrano {

// The checker's snapshot or its right to publish was superseded: another
// checker saw a UIDVALIDITY change, or the caller no longer owns its result.
class StaleNewMailSnapshot : public StateError {
public:
    StaleNewMailSnapshot() : StateError(QStringLiteral("The mail notification snapshot was superseded.")) {}
};

} // namespace veltrano

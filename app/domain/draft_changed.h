#pragma once
// A draft changed between reading it and writing it (another window, the
// sync pass or another process saved first). The write was refused and
// nothing was stored; the caller shows the sentence and reloads.

#include "core/errors.h"

namespace veltrano {

class DraftChanged : public StateError {
public:
    using StateError::StateError;
};

} // namespace veltrano

#pragma once
// Why the local data of a folder could not be opened, in the two kinds the
// local-storage failure screen tells apart. The screen chooses its texts by
// kind and never shows the sentence.

#include "core/errors.h"

namespace veltrano {

// The local key is missing while encrypted data exists, or does not fit it.
class LocalDataKeyUnavailable : public StateError {
public:
    using StateError::StateError;
};

// A local database is damaged.
class LocalDataCorrupt : public StateError {
public:
    using StateError::StateError;
};

} // namespace veltrano

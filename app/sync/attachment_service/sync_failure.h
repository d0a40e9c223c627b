#pragma once
// The failure of the draft-attachment service client: the sentence for the
// user and the HTTP status it came from (0 when it came from none).

#include "core/errors.h"

namespace veltrano {

class SyncFailure : public StateError {
public:
    explicit SyncFailure(const QString &message, int status = 0) : StateError(message), _status(status) {}
    int status() const noexcept { return _status; }

private:
    int _status;
};

} // namespace veltrano

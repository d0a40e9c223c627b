#pragma once
// Marks the one command (or operation) allowed at a time on a connection.
// A second one while the first runs is a programming error: it fails with
// the given StateError sentence and leaves the running one marked.

#include "core/errors.h"

namespace veltrano {

class OneCommandAtATime {
public:
    OneCommandAtATime(bool &busy, const char *refusal) : _busy(busy)
    {
        if (_busy)
            throw StateError(QString::fromUtf8(refusal));
        _busy = true;
    }
    ~OneCommandAtATime() { _busy = false; }
    OneCommandAtATime(const OneCommandAtATime &) = delete;
    OneCommandAtATime &operator=(const OneCommandAtATime &) = delete;

private:
    bool &_busy;
};

} // namespace veltrano

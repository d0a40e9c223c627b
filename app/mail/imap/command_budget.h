#pragma once
// What one command has received so far, against the per-command bounds of
// ResponseLimits. The session charges every response it reads for a
// command; passing a bound is a format failure of the answer.

#include "mail/imap/imap_response.h"
#include "mail/imap/response_limits.h"

namespace veltrano::imap {

class CommandBudget {
public:
    explicit CommandBudget(const ResponseLimits &limits) : _limits(limits) {}

    // Starts counting for the next command.
    void restart() { _bytes = _fetches = _unaskedFetches = _searchNumbers = _listEntries = _expunges = 0; }
    // Counts `response`, `bytes` long as received; throws ImapFormatError
    // when that passes a bound.
    void charge(const ImapResponse &response, qsizetype bytes);
    // Counts a FETCH response, already charged, that the command's collector
    // dropped because it names a message the command did not ask for.
    void chargeUnaskedFetch();

private:
    const ResponseLimits &_limits;
    qsizetype _bytes = 0;
    qsizetype _fetches = 0;
    qsizetype _unaskedFetches = 0;
    qsizetype _searchNumbers = 0;
    qsizetype _listEntries = 0;
    qsizetype _expunges = 0;
};

} // namespace veltrano::imap

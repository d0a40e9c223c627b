/*
 * Counts what one IMAP command receives and throws ImapFormatError once a count passes its bound;
 * restart() resets all counters between commands.
 */
#include "mail/imap/command_budget.h"

namespace veltrano::imap {

namespace {

void within(qsizetype count, qsizetype bound, const char *what)
{
    // A count equal to its bound passes; one more throws.
    if (count > bound)
        throw ImapFormatError(QStringLiteral("more than %1 %2 for one command").arg(bound).arg(QLatin1String(what)));
}

} // namespace

void CommandBudget::charge(const ImapResponse &response, qsizetype bytes)
{
    // Bytes are charged for every response first. Then at most one kind counter moves, and SEARCH
    // moves by how many numbers it carries.
    _bytes += bytes;
    within(_bytes, _limits.maxCommandBytes, "response bytes");
    if (std::holds_alternative<FetchResponse>(response))
        within(++_fetches, _limits.maxCommandFetches, "FETCH responses");
    else if (const auto *search = std::get_if<SearchResponse>(&response))
        within(_searchNumbers += search->numbers.size(), _limits.maxCommandSearchNumbers, "SEARCH numbers");
    else if (std::holds_alternative<ListResponse>(response))
        within(++_listEntries, _limits.maxCommandListEntries, "LIST entries");
    else if (std::holds_alternative<ExpungeResponse>(response))
        within(++_expunges, _limits.maxCommandExpunges, "EXPUNGE responses");
}

void CommandBudget::chargeUnaskedFetch()
{
    within(++_unaskedFetches, _limits.maxCommandUnaskedFetches, "FETCH responses for messages not asked for");
}

} // namespace veltrano::imap

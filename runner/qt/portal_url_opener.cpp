/*
 * Starts each address as a PortalRequest owned by _requests, counted as waiting until it reports
 * its outcome.
 */
#include "portal_url_opener.h"

#include "portal_request.h"

namespace veltrano::runner {

bool PortalUrlOpener::open(const QUrl &address, Done done)
{
    if (!_bus)
        _bus = _connectBus();
    if (!_bus->isConnected())
        return false;
    ++*_waiting;
    auto *request = new PortalRequest(
        *_bus,
        [done = std::move(done), waiting = _waiting](Outcome outcome) {
            // Counted down before done runs, so done already sees this request as no longer
            // waiting.
            --*waiting;
            done(outcome);
        },
        _answerTimeout, _responseTimeout, _requests.get());
    request->send(address);
    return true;
}

} // namespace veltrano::runner

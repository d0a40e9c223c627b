#pragma once
// The sentence of the Failure a call throws, for tables of refusals that
// compare the exact text a screen would show.

#include "core/errors.h"

#include <QString>

namespace veltrano::test {

// The message of the Failure `f` throws, or "(no failure)". Other exceptions
// pass on and fail the test.
template <typename F> QString failureOf(F &&f)
{
    try {
        f();
    } catch (const Failure &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace veltrano::test

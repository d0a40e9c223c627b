#pragma once
// What an operation that must fail failed with.
//
//   failureOf<E>(task)     the E a coroutine ends with (run under the
//                          watchdog of runTask), for tests that then look at
//                          its fields (code, stage, kind);
//   failureOf<E>(call)     the same for a plain call;
//   failureMessage(call)   the sentence of the Failure a call throws, for
//                          tables that compare the exact text a screen
//                          would show.
//
// failureOf records a test failure and returns nothing when the operation
// succeeds; failures of other kinds pass on (and fail the test).

#include "core/errors.h"
#include "support/async_test.h"

#include <QCoroTask>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <optional>

namespace veltrano::test {

template <typename E, std::invocable F> std::optional<E> failureOf(F &&call)
{
    try {
        call();
    } catch (const E &error) {
        return error;
    }
    ADD_FAILURE() << "the operation did not fail as expected";
    return std::nullopt;
}

template <typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task, std::chrono::milliseconds watchdog = kWatchdog)
{
    return failureOf<E>([&] { runTask(std::move(task), watchdog); });
}

// The message of the Failure `call` throws, or "(no failure)". Other
// exceptions pass on and fail the test.
template <typename F> QString failureMessage(F &&call)
{
    try {
        call();
    } catch (const Failure &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace veltrano::test

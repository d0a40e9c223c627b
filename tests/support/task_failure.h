#pragma once
// The failure of an expected kind that a coroutine must end with, for tests
// that then look at its fields (code, stage, kind).

#include "support/async_test.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <optional>

namespace veltrano::test {

// Runs `task`; returns the E it failed with, or records a test failure and
// returns nothing when it succeeded. Failures of other kinds pass on.
template <typename E, typename T> std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const E &error) {
        return error;
    }
    ADD_FAILURE() << "the operation did not fail as expected";
    return std::nullopt;
}

} // namespace veltrano::test

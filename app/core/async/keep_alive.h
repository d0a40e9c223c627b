#pragma once
// Lets a running coroutine outlive the object that started it: the task's
// frame holds a share of the object's state until the task ends. An object
// whose coroutines touch its own state keeps that state behind a
// shared_ptr and hands each task out through keepAlive(), so destroying the
// object mid-operation leaves the pending task a valid state to fail on
// (after the object has closed it) instead of freed memory.

#include <QCoroTask>

#include <memory>
#include <type_traits>

namespace veltrano::async {

template <typename T, typename State>
QCoro::Task<T> keepAlive(std::shared_ptr<State> state, QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>)
        co_await std::move(task);
    else
        co_return co_await std::move(task);
}

} // namespace veltrano::async

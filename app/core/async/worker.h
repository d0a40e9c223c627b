#pragma once
// CPU-heavy work on a worker thread, awaited from a coroutine.
//
//     const Body body = co_await runOnWorker(parseBody, bytes);
//
// The worker gets copies of its inputs (QtConcurrent::run decay-copies the
// function and the arguments) and returns one value; it must not reach
// objects of the calling thread. Its failure arrives in the awaiting
// coroutine as the original exception: QtConcurrent wraps exceptions that do
// not derive from QException (all of ours) in QUnhandledException, which is
// unwrapped here.

#include <QCoroFuture>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>

namespace veltrano::async {

namespace detail {
// Rethrows the exception a QUnhandledException carries, or the wrapper
// itself when it carries none.
[[noreturn]] void rethrowUnwrapped(const QUnhandledException &wrapped);
} // namespace detail

template <typename Function, typename... Args>
auto runOnWorker(Function function, Args... args) -> QCoro::Task<std::invoke_result_t<Function, Args...>>
{
    static_assert((!std::is_pointer_v<Args> && ...),
                  "a worker gets copies of its inputs: pass values, not pointers into the caller's objects");
    using Result = std::invoke_result_t<Function, Args...>;
    QFuture<Result> future = QtConcurrent::run(std::move(function), std::move(args)...);
    try {
        if constexpr (std::is_void_v<Result>) {
            co_await future;
        } else {
            co_return co_await future;
        }
    } catch (const QUnhandledException &wrapped) {
        detail::rethrowUnwrapped(wrapped);
    }
}

} // namespace veltrano::async

#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace norvel::detail {

template <typename T> struct BlockingResult
{
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs a blocking call on the thread pool and awaits it on the caller's thread.
// An exception of the call is carried back and rethrown here, never thrown
// across the thread boundary.
template <typename Fn, typename T = std::invoke_result_t<Fn>> QCoro::Task<T> runBlocking(Fn fn)
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto future = QtConcurrent::run([fn = std::move(fn)]() mutable {
        BlockingResult<Stored> result;
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                result.value.emplace(true);
            } else {
                result.value.emplace(fn());
            }
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    BlockingResult<Stored> result = co_await future;
    if (result.error)
        std::rethrow_exception(result.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result.value);
}

} // namespace norvel::detail

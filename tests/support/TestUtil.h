#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace norvel::test {

namespace detail {
template<typename T, typename R>
QCoro::Task<void> drive(QCoro::Task<T> task, QEventLoop &loop, bool &done, std::optional<R> &result,
                        std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.emplace();
        } else {
            result.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs a coroutine to its end inside a local event loop and returns its result
// (QCoro::waitFor in 0.8 hangs on a task that finishes without suspending).
template<typename T>
T await(QCoro::Task<T> &&task)
{
    using R = std::conditional_t<std::is_void_v<T>, bool, T>;
    QEventLoop loop;
    bool done = false;
    std::optional<R> result;
    std::exception_ptr error;
    detail::drive<T, R>(std::move(task), loop, done, result, error);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Runs the event loop for about ms milliseconds.
void spin(int ms);

// Runs a coroutine and gives back the exception it threw (nullptr when none).
template<typename T>
std::exception_ptr awaitError(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The process ids a script wrote into a file, one a line.
QList<qint64> processIdsIn(const QString &path);

// Whether the process is there and not a zombie (a killed child whose parent
// is gone may stay unreaped where no init reaps it).
bool isLiveProcess(qint64 pid);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

} // namespace norvel::test

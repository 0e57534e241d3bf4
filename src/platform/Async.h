#pragma once

#include "platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace norvel::platform {

namespace detail {
class CancelState : public QObject
{
    Q_OBJECT
public:
    std::atomic<bool> cancelled{false};
Q_SIGNALS:
    void cancelRequested();
};
} // namespace detail

// A shared flag with a signal. Copies share one state, so a caller keeps one
// copy and hands another down to the work it may want to stop. Cancel from the
// thread that owns the work (the main thread for coroutines).
class CancelToken
{
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const;

    // Runs fn (in ctx's thread) when the token is cancelled; at once if it already is.
    QMetaObject::Connection onCancel(QObject *ctx, std::function<void()> fn) const;
    detail::CancelState *state() const { return m_state.get(); }

    // Awaits cancellation (never returns if nobody cancels).
    QCoro::Task<void> waitCancelled() const;

private:
    std::shared_ptr<detail::CancelState> m_state;
};

// Thrown by awaits that end because their token was cancelled.
class CancelledError : public Error
{
public:
    QString errorDescription() const override { return QStringLiteral("cancelled"); }
};

// Handle to a coroutine started by spawn(): cancel() sets the token it was given.
class TaskHandle
{
public:
    TaskHandle() = default;
    explicit TaskHandle(CancelToken token) : m_token(std::move(token)), m_valid(true) {}
    void cancel() const
    {
        if (m_valid)
            m_token.cancel();
    }
    bool isValid() const { return m_valid; }
    const CancelToken &token() const { return m_token; }

private:
    CancelToken m_token;
    bool m_valid = false;
};

namespace detail {
void logLostException(const char *where, std::exception_ptr error);

template<typename Fn>
QCoro::Task<void> runLogged(Fn fn, CancelToken token)
{
    try {
        if constexpr (std::is_invocable_v<Fn, CancelToken>)
            co_await fn(token);
        else
            co_await fn();
    } catch (...) {
        logLostException("spawned task", std::current_exception());
    }
}
} // namespace detail

// Starts a coroutine on the next turn of ctx's event loop (never inside the
// caller), the way a new task does not run inside its creator. If ctx is gone
// by then, nothing runs. fn is called as fn(CancelToken) or fn() and returns a
// QCoro::Task<void>; an exception it lets out is logged, never lost silently.
// The coroutine itself must check its guard after every co_await.
template<typename Fn>
TaskHandle spawn(QObject *ctx, Fn fn)
{
    CancelToken token;
    QPointer<QObject> guard(ctx);
    QTimer::singleShot(0, ctx, [guard, fn = std::move(fn), token]() mutable {
        if (!guard)
            return;
        detail::runLogged(std::move(fn), token);
    });
    return TaskHandle(token);
}

// For the quit, whose event loop no longer runs: turns the event loop over
// until done() or limitMs have passed, so stopped tasks (a cancelled request
// answers on a later turn) can end instead of staying suspended for good.
void runEventLoopUntil(const std::function<bool()> &done, int limitMs);

namespace detail {
class SharedTaskNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

template<typename T>
struct SharedTaskState
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
    SharedTaskNotifier notifier;
};
} // namespace detail

// Work started once and awaited by any number of callers; each gets the result
// or the exception. Copies refer to the same work. Dropping every copy forgets
// the work without stopping it.
template<typename T>
class SharedTask
{
public:
    SharedTask() = default;

    // Starts fn() at once (inside this call, up to its first suspension).
    template<typename Fn>
    static SharedTask start(Fn fn)
    {
        SharedTask task;
        task.m_state = std::make_shared<detail::SharedTaskState<T>>();
        run(task.m_state, std::move(fn));
        return task;
    }

    bool isValid() const { return bool(m_state); }
    bool isFinished() const { return m_state && m_state->done; }

    // Awaits the result; rethrows the work's exception.
    QCoro::Task<T> result() const
    {
        auto state = m_state; // keep the state alive across the suspension
        if (!state->done)
            co_await qCoro(&state->notifier, &detail::SharedTaskNotifier::finished);
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>)
            co_return T(*state->value); // a copy: QCoro moves from an lvalue it returns
    }
    // The same, but the wait ends with CancelledError once cancel is
    // cancelled; the work itself goes on for its other waiters.
    QCoro::Task<T> result(CancelToken cancel) const
    {
        auto state = m_state;
        if (!state->done && !cancel.isCancelled()) {
            detail::SharedTaskNotifier wake;
            QObject::connect(&state->notifier, &detail::SharedTaskNotifier::finished, &wake,
                             &detail::SharedTaskNotifier::finished);
            QObject::connect(cancel.state(), &detail::CancelState::cancelRequested, &wake,
                             &detail::SharedTaskNotifier::finished);
            co_await qCoro(&wake, &detail::SharedTaskNotifier::finished);
        }
        if (!state->done)
            throw CancelledError();
        auto waiting = result();
        co_return co_await std::move(waiting);
    }

    bool operator==(const SharedTask &other) const { return m_state == other.m_state; }

private:
    template<typename Fn>
    static QCoro::Task<void> run(std::shared_ptr<detail::SharedTaskState<T>> state, Fn fn)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await fn();
                state->value.emplace();
            } else {
                state->value.emplace(co_await fn());
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        Q_EMIT state->notifier.finished();
    }

    std::shared_ptr<detail::SharedTaskState<T>> m_state;
};

} // namespace norvel::platform

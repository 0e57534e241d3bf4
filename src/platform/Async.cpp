#include "platform/Async.h"

#include "platform/Log.h"

#include <QElapsedTimer>
#include <QEventLoop>

namespace norvel::platform {

CancelToken::CancelToken() : m_state(std::make_shared<detail::CancelState>()) {}

void CancelToken::cancel() const
{
    if (m_state->cancelled.exchange(true))
        return;
    Q_EMIT m_state->cancelRequested();
}

bool CancelToken::isCancelled() const { return m_state->cancelled.load(); }

QMetaObject::Connection CancelToken::onCancel(QObject *ctx, std::function<void()> fn) const
{
    if (isCancelled()) {
        QTimer::singleShot(0, ctx, std::move(fn));
        return {};
    }
    return QObject::connect(m_state.get(), &detail::CancelState::cancelRequested, ctx, std::move(fn),
                            Qt::SingleShotConnection);
}

QCoro::Task<void> CancelToken::waitCancelled() const
{
    auto state = m_state;
    if (!state->cancelled.load())
        co_await qCoro(state.get(), &detail::CancelState::cancelRequested);
}

void detail::logLostException(const char *where, std::exception_ptr error)
{
    nlog(QStringLiteral("[Norvel] unhandled error in %1: %2")
             .arg(QString::fromLatin1(where), describeException(error)));
}

void runEventLoopUntil(const std::function<bool()> &done, int limitMs)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || waited.elapsed() >= limitMs)
            loop.quit();
    });
    check.start(10);
    loop.exec();
}

} // namespace norvel::platform

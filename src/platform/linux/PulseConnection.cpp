#include "platform/linux/PulseConnection.h"

namespace norvel::platform {

namespace {

void contextStateChanged(pa_context *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

} // namespace

std::unique_ptr<PulseConnection> PulseConnection::open(const char *clientName, QString *error)
{
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->m_loop = pa_threaded_mainloop_new();
    if (!c->m_loop) {
        if (error)
            *error = QStringLiteral("Ses sunucusuna bağlanılamadı.");
        return nullptr;
    }
    pa_threaded_mainloop_set_name(c->m_loop, "norvel-pulse");
    c->m_context = pa_context_new(pa_threaded_mainloop_get_api(c->m_loop), clientName);
    if (!c->m_context) {
        if (error)
            *error = QStringLiteral("Ses sunucusuna bağlanılamadı.");
        return nullptr;
    }
    pa_context_set_state_callback(c->m_context, contextStateChanged, c->m_loop);
    // NOAUTOSPAWN: a missing server is reported, never started behind the user's back.
    if (pa_context_connect(c->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (error)
            *error = QStringLiteral("Ses sunucusuna bağlanılamadı: %1")
                         .arg(QString::fromUtf8(pa_strerror(pa_context_errno(c->m_context))));
        return nullptr;
    }
    if (pa_threaded_mainloop_start(c->m_loop) < 0) {
        if (error)
            *error = QStringLiteral("Ses sunucusuna bağlanılamadı.");
        return nullptr;
    }
    pa_threaded_mainloop_lock(c->m_loop);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c->m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            if (error)
                *error = QStringLiteral("Ses sunucusuna bağlanılamadı: %1")
                             .arg(QString::fromUtf8(pa_strerror(pa_context_errno(c->m_context))));
            pa_threaded_mainloop_unlock(c->m_loop);
            return nullptr;
        }
        pa_threaded_mainloop_wait(c->m_loop);
    }
    pa_threaded_mainloop_unlock(c->m_loop);
    return c;
}

PulseConnection::~PulseConnection()
{
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

QString PulseConnection::lastError() const
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

void PulseConnection::waitFor(pa_operation *op) const
{
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_loop);
    pa_operation_unref(op);
}

} // namespace norvel::platform

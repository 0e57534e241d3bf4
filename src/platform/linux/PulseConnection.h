#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

#include <memory>

namespace norvel::platform {

// One connection to the sound server: a threaded main loop and a ready
// context. Every call into libpulse outside the loop's own callbacks holds the
// loop's lock (Lock below). Stream objects built on it must be released before
// the connection.
class PulseConnection
{
public:
    // Connects and waits until the context is ready or failed; nullptr with
    // *error set when no server answers.
    static std::unique_ptr<PulseConnection> open(const char *clientName, QString *error);
    ~PulseConnection();

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(m_loop) != 0; }
    QString lastError() const;

    class Lock
    {
    public:
        explicit Lock(const PulseConnection &c) : m_loop(c.m_loop)
        {
            if (!pa_threaded_mainloop_in_thread(m_loop)) {
                pa_threaded_mainloop_lock(m_loop);
                m_held = true;
            }
        }
        ~Lock()
        {
            if (m_held)
                pa_threaded_mainloop_unlock(m_loop);
        }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
        bool m_held = false;
    };

    // Runs an operation to its end under the lock the caller holds.
    void waitFor(pa_operation *op) const;

private:
    PulseConnection() = default;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

} // namespace norvel::platform

#include "platform/linux/PulseAudioInput.h"

#include "platform/Log.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <vector>

namespace norvel::platform {

namespace {

constexpr size_t kTapFrames = 1024;

std::atomic<quint64> g_nextStreamId{1};

QString unknownName()
{
    return QStringLiteral("bilinmiyor");
}

struct ServerInfoResult
{
    explicit ServerInfoResult(pa_threaded_mainloop *l) : loop(l) {}
    pa_threaded_mainloop *loop;
    bool ok = false;
    QString defaultSource;
};

void serverInfoReply(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *r = static_cast<ServerInfoResult *>(userdata);
    if (info) {
        r->ok = true;
        r->defaultSource = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
    }
    pa_threaded_mainloop_signal(r->loop, 0);
}

struct SourceQuery
{
    explicit SourceQuery(pa_threaded_mainloop *l) : loop(l) {}
    pa_threaded_mainloop *loop;
    bool found = false;
    QString name;
    QString description;
    pa_sample_spec sampleSpec{};
    // For the list walk: the first internal microphone.
    std::optional<QString> builtIn;
};

void sourceInfoReply(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *q = static_cast<SourceQuery *>(userdata);
    if (eol == 0 && info && !q->found) {
        q->found = true;
        q->name = QString::fromUtf8(info->name);
        q->description = QString::fromUtf8(info->description ? info->description : "");
        q->sampleSpec = info->sample_spec;
    }
    if (eol != 0)
        pa_threaded_mainloop_signal(q->loop, 0);
}

bool isBuiltInSource(const pa_source_info *info)
{
    if (info->monitor_of_sink != PA_INVALID_INDEX)
        return false;
    const char *cls = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
    if (cls && qstrcmp(cls, "monitor") == 0)
        return false;
    // There is no transport property; an internal form factor or a sound card
    // on the PCI bus is what a built-in microphone looks like here.
    const char *form = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    if (form && qstrcmp(form, "internal") == 0)
        return true;
    const char *bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
    return bus && qstrcmp(bus, "pci") == 0;
}

void sourceListReply(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *q = static_cast<SourceQuery *>(userdata);
    if (eol == 0 && info && !q->builtIn && isBuiltInSource(info))
        q->builtIn = QString::fromUtf8(info->name);
    if (eol != 0)
        pa_threaded_mainloop_signal(q->loop, 0);
}

// Source info by name (or "@DEFAULT_SOURCE@"), under the caller's lock.
SourceQuery querySource(PulseConnection &c, const QString &name)
{
    SourceQuery q(c.loop());
    const QByteArray utf8 = name.toUtf8();
    c.waitFor(pa_context_get_source_info_by_name(c.context(), utf8.constData(), sourceInfoReply, &q));
    return q;
}

class PulseCaptureStream : public AudioCaptureStream
{
public:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, QPointer<AudioInput> owner)
        : m_connection(std::move(connection)), m_owner(owner), m_id(g_nextStreamId++)
    {
    }
    ~PulseCaptureStream() override { stop(); }

    quint64 id() const override { return m_id; }

    int bindDevice(const QString &deviceId) override
    {
        if (!m_connection)
            return -1;
        PulseConnection::Lock lock(*m_connection);
        const SourceQuery q = querySource(*m_connection, deviceId);
        if (!q.found)
            return PA_ERR_NOENTITY;
        m_device = q.name;
        return 0;
    }

    AudioFormat inputFormat() override
    {
        if (!m_connection)
            return {};
        PulseConnection::Lock lock(*m_connection);
        if (pa_context_get_state(m_connection->context()) != PA_CONTEXT_READY)
            return {};
        const SourceQuery q =
            querySource(*m_connection, m_device.isEmpty() ? QStringLiteral("@DEFAULT_SOURCE@") : m_device);
        if (!q.found)
            return {};
        m_sampleSpec = q.sampleSpec;
        return {static_cast<double>(q.sampleSpec.rate), q.sampleSpec.channels};
    }

    bool start(Tap tap, QString *error) override
    {
        if (!m_connection) {
            if (error)
                *error = QStringLiteral("Ses sunucusuna bağlanılamadı.");
            return false;
        }
        if (m_sampleSpec.rate == 0 || m_sampleSpec.channels == 0)
            inputFormat();
        PulseConnection::Lock lock(*m_connection);
        pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, m_sampleSpec.rate, m_sampleSpec.channels};
        if (!pa_sample_spec_valid(&sampleSpec)) {
            if (error)
                *error = QStringLiteral("geçersiz ses biçimi");
            return false;
        }
        m_stream = pa_stream_new(m_connection->context(), "Norvel microphone", &sampleSpec, nullptr);
        if (!m_stream) {
            if (error)
                *error = m_connection->lastError();
            return false;
        }
        m_channels = sampleSpec.channels;
        m_tap = std::move(tap);
        pa_stream_set_state_callback(m_stream, onState, this);
        pa_stream_set_read_callback(m_stream, onRead, this);
        // A move is not reported: the server moves a stream that follows the
        // default source on its own, and that change is the default-source
        // notice's to handle (a moved stream keeps running anyway).
        pa_stream_set_suspended_callback(m_stream, onChanged, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kTapFrames * pa_frame_size(&sampleSpec));
        const QByteArray device = m_device.toUtf8();
        if (pa_stream_connect_record(m_stream, m_device.isEmpty() ? nullptr : device.constData(), &attr,
                                     PA_STREAM_ADJUST_LATENCY)
            < 0) {
            if (error)
                *error = m_connection->lastError();
            release();
            return false;
        }
        for (;;) {
            const pa_stream_state_t st = pa_stream_get_state(m_stream);
            if (st == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(st)) {
                if (error)
                    *error = m_connection->lastError();
                release();
                return false;
            }
            pa_threaded_mainloop_wait(m_connection->loop());
        }
        m_running = true;
        return true;
    }

    void stop() override
    {
        if (!m_connection)
            return;
        PulseConnection::Lock lock(*m_connection);
        release();
    }

    bool isRunning() const override
    {
        if (!m_connection)
            return false;
        PulseConnection::Lock lock(*m_connection);
        return m_stream && m_running && pa_stream_get_state(m_stream) == PA_STREAM_READY
               && pa_stream_is_suspended(m_stream) != 1;
    }

private:
    void release()
    {
        m_running = false;
        m_tap = nullptr;
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_pending.clear();
    }

    void notifyChanged()
    {
        QPointer<AudioInput> owner = m_owner;
        const quint64 id = m_id;
        if (owner)
            QMetaObject::invokeMethod(
                owner.data(),
                [owner, id] {
                    if (owner)
                        Q_EMIT owner->configurationChanged(id);
                },
                Qt::QueuedConnection);
    }

    static void onState(pa_stream *s, void *self)
    {
        auto *me = static_cast<PulseCaptureStream *>(self);
        const pa_stream_state_t st = pa_stream_get_state(s);
        pa_threaded_mainloop_signal(me->m_connection->loop(), 0);
        if (me->m_running && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)) {
            me->m_running = false;
            nlog(QStringLiteral("[Agent.Mic] kayıt akışı kesildi: ") + me->m_connection->lastError());
            me->notifyChanged();
        }
    }

    static void onChanged(pa_stream *, void *self)
    {
        static_cast<PulseCaptureStream *>(self)->notifyChanged();
    }

    static void onRead(pa_stream *s, size_t, void *self)
    {
        auto *me = static_cast<PulseCaptureStream *>(self);
        const void *data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data) {
                const auto *f = static_cast<const float *>(data);
                me->m_pending.insert(me->m_pending.end(), f, f + bytes / sizeof(float));
            }
            pa_stream_drop(s);
        }
        // Hand the tap blocks of the size a tap asks for.
        const size_t block = kTapFrames * me->m_channels;
        size_t offset = 0;
        while (me->m_tap && me->m_pending.size() - offset >= block) {
            me->m_tap(me->m_pending.data() + offset, kTapFrames);
            offset += block;
        }
        me->m_pending.erase(me->m_pending.begin(), me->m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    std::shared_ptr<PulseConnection> m_connection;
    QPointer<AudioInput> m_owner;
    quint64 m_id;
    QString m_device;
    pa_sample_spec m_sampleSpec{PA_SAMPLE_FLOAT32NE, 0, 0};
    pa_stream *m_stream = nullptr;
    Tap m_tap;
    size_t m_channels = 1;
    bool m_running = false;
    std::vector<float> m_pending;
};

} // namespace

PulseAudioInput::PulseAudioInput(QObject *parent) : AudioInput(parent) {}

PulseAudioInput::~PulseAudioInput()
{
    std::lock_guard guard(m_mutex);
    if (m_connection) {
        PulseConnection::Lock lock(*m_connection);
        pa_context_set_subscribe_callback(m_connection->context(), nullptr, nullptr);
    }
}

std::shared_ptr<PulseConnection> PulseAudioInput::connection()
{
    std::lock_guard guard(m_mutex);
    if (m_connection) {
        PulseConnection::Lock lock(*m_connection);
        if (pa_context_get_state(m_connection->context()) == PA_CONTEXT_READY)
            return m_connection;
        pa_context_set_subscribe_callback(m_connection->context(), nullptr, nullptr);
    }
    QString error;
    auto fresh = PulseConnection::open("Norvel microphone", &error);
    if (!fresh) {
        m_connection.reset();
        nlog(QStringLiteral("[Agent.Mic] ") + error);
        return nullptr;
    }
    m_connection = std::shared_ptr<PulseConnection>(std::move(fresh));
    PulseConnection::Lock lock(*m_connection);
    ServerInfoResult r(m_connection->loop());
    m_connection->waitFor(pa_context_get_server_info(m_connection->context(), serverInfoReply, &r));
    m_lastDefault = r.defaultSource;
    pa_context_set_subscribe_callback(m_connection->context(), onSubscription, this);
    if (pa_operation *op = pa_context_subscribe(m_connection->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pa_operation_unref(op);
    return m_connection;
}

std::optional<QString> PulseAudioInput::defaultInputDevice()
{
    auto c = connection();
    if (!c) {
        nlog(QStringLiteral("[Agent.Mic] varsayılan giriş cihazı okunamadı (status=%1)").arg(PA_ERR_CONNECTIONREFUSED));
        return std::nullopt;
    }
    PulseConnection::Lock lock(*c);
    ServerInfoResult r(c->loop());
    c->waitFor(pa_context_get_server_info(c->context(), serverInfoReply, &r));
    if (!r.ok || r.defaultSource.isEmpty()) {
        nlog(QStringLiteral("[Agent.Mic] varsayılan giriş cihazı okunamadı (status=%1)").arg(pa_context_errno(c->context())));
        return std::nullopt;
    }
    return r.defaultSource;
}

std::optional<QString> PulseAudioInput::builtInInputDevice()
{
    auto c = connection();
    if (!c)
        return std::nullopt;
    PulseConnection::Lock lock(*c);
    SourceQuery q(c->loop());
    c->waitFor(pa_context_get_source_info_list(c->context(), sourceListReply, &q));
    return q.builtIn;
}

QString PulseAudioInput::deviceName(const QString &deviceId)
{
    auto c = connection();
    if (!c)
        return unknownName();
    PulseConnection::Lock lock(*c);
    const SourceQuery q = querySource(*c, deviceId);
    if (!q.found || q.description.isEmpty())
        return unknownName();
    return q.description;
}

std::unique_ptr<AudioCaptureStream> PulseAudioInput::createStream()
{
    return std::make_unique<PulseCaptureStream>(connection(), QPointer<AudioInput>(this));
}

void PulseAudioInput::onSubscription(pa_context *c, pa_subscription_event_type_t t, uint32_t, void *self)
{
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
        return;
    // The server event also fires for sink changes: compare the default source.
    if (pa_operation *op = pa_context_get_server_info(c, onServerInfo, self))
        pa_operation_unref(op);
}

void PulseAudioInput::onServerInfo(pa_context *, const pa_server_info *info, void *self)
{
    auto *me = static_cast<PulseAudioInput *>(self);
    if (!info)
        return;
    const QString now = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
    if (now == me->m_lastDefault)
        return;
    me->m_lastDefault = now;
    QPointer<PulseAudioInput> guard(me);
    QMetaObject::invokeMethod(
        me,
        [guard] {
            if (guard)
                Q_EMIT guard->defaultInputChanged();
        },
        Qt::QueuedConnection);
}

} // namespace norvel::platform

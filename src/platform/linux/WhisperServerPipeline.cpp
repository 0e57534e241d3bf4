#include "platform/linux/WhisperServerPipeline.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"
#include "platform/linux/LoopbackListener.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroProcess>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace norvel::platform {

namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kOutputTailBytes = 4096;
constexpr std::chrono::minutes kStartLimit{10};
// Starts of the server, each on a port of its own, while its port is taken before it binds it.
constexpr int kBindAttempts = 3;
constexpr std::chrono::minutes kInferenceLimit{10};
constexpr std::chrono::milliseconds kPollInterval{100};
// How long an exiting server may take to end and let its listening socket go.
constexpr std::chrono::milliseconds kExitWait{2000};
constexpr std::chrono::milliseconds kExitPoll{50};
// The most of the server's output read before an answer is used.
constexpr int kOutputReads = 64;

// whisper.cpp prints this at every model load, before the model answers
// anything: at the server's start, and at each /load of any client.
constexpr char kModelLoadLine[] = "whisper_init_from_file_with_params_no_state: loading model from '";

// whisper.cpp's language table: the server names a detected language in full.
const QList<std::pair<const char *, const char *>> &languages()
{
    static const QList<std::pair<const char *, const char *>> table = {
        {"en", "english"}, {"zh", "chinese"}, {"de", "german"}, {"es", "spanish"}, {"ru", "russian"},
        {"ko", "korean"}, {"fr", "french"}, {"ja", "japanese"}, {"pt", "portuguese"}, {"tr", "turkish"},
        {"pl", "polish"}, {"ca", "catalan"}, {"nl", "dutch"}, {"ar", "arabic"}, {"sv", "swedish"},
        {"it", "italian"}, {"id", "indonesian"}, {"hi", "hindi"}, {"fi", "finnish"}, {"vi", "vietnamese"},
        {"he", "hebrew"}, {"uk", "ukrainian"}, {"el", "greek"}, {"ms", "malay"}, {"cs", "czech"},
        {"ro", "romanian"}, {"da", "danish"}, {"hu", "hungarian"}, {"ta", "tamil"}, {"no", "norwegian"},
        {"th", "thai"}, {"ur", "urdu"}, {"hr", "croatian"}, {"bg", "bulgarian"}, {"lt", "lithuanian"},
        {"la", "latin"}, {"mi", "maori"}, {"ml", "malayalam"}, {"cy", "welsh"}, {"sk", "slovak"},
        {"te", "telugu"}, {"fa", "persian"}, {"lv", "latvian"}, {"bn", "bengali"}, {"sr", "serbian"},
        {"az", "azerbaijani"}, {"sl", "slovenian"}, {"kn", "kannada"}, {"et", "estonian"}, {"mk", "macedonian"},
        {"br", "breton"}, {"eu", "basque"}, {"is", "icelandic"}, {"hy", "armenian"}, {"ne", "nepali"},
        {"mn", "mongolian"}, {"bs", "bosnian"}, {"kk", "kazakh"}, {"sq", "albanian"}, {"sw", "swahili"},
        {"gl", "galician"}, {"mr", "marathi"}, {"pa", "punjabi"}, {"si", "sinhala"}, {"km", "khmer"},
        {"sn", "shona"}, {"yo", "yoruba"}, {"so", "somali"}, {"af", "afrikaans"}, {"oc", "occitan"},
        {"ka", "georgian"}, {"be", "belarusian"}, {"tg", "tajik"}, {"sd", "sindhi"}, {"gu", "gujarati"},
        {"am", "amharic"}, {"yi", "yiddish"}, {"lo", "lao"}, {"uz", "uzbek"}, {"fo", "faroese"},
        {"ht", "haitian creole"}, {"ps", "pashto"}, {"tk", "turkmen"}, {"nn", "nynorsk"}, {"mt", "maltese"},
        {"sa", "sanskrit"}, {"lb", "luxembourgish"}, {"my", "myanmar"}, {"bo", "tibetan"}, {"tl", "tagalog"},
        {"mg", "malagasy"}, {"as", "assamese"}, {"tt", "tatar"}, {"haw", "hawaiian"}, {"ln", "lingala"},
        {"ha", "hausa"}, {"ba", "bashkir"}, {"jw", "javanese"}, {"su", "sundanese"}, {"yue", "cantonese"},
    };
    return table;
}

QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 6);
}

Json parseAnswer(const QByteArray &body)
{
    Json json = Json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusunun yanıtı okunamadı."));
    const auto error = json.find("error");
    if (error != json.end() && error->is_string())
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusu hata bildirdi: ")
                           + QString::fromStdString(error->get<std::string>()));
    return json;
}

double numberField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusunun yanıtı okunamadı (%1).").arg(QLatin1String(key)));
    return it->get<double>();
}

// The server keeps a request's settings until an inference succeeds, so a
// field one request leaves out may carry the value of a failed earlier one,
// and any local user can send it such a request (an offset past the end of
// the audio, a one-millisecond duration, a translation, diarization that
// fails every mono file). Every request therefore sends every field the
// server reads, the same set each time, at the server's own default where
// the options have no value of their own. Options that have no exact
// counterpart on the server (such as top-k) are not sent as anything else.
// split_on_word: without it the server may cut a segment inside a multi-byte
// letter and writes each half as replacement characters, which no join undoes.
// Releases after v1.7.5 read a few more: no_context among them, which they
// take as false when it is left out and then decode with the text of the
// previous request (anyone's) as the prompt. Releases before ignore fields
// they do not know, so these go to every release.
QList<std::pair<QByteArray, QByteArray>> settingsFields(const DecodingOptions &options, bool detectOnly)
{
    // A language the server does not know is left to its detection.
    const QString code = options.language ? WhisperServerPipeline::languageCode(*options.language) : QString();
    return {
        {"response_format", "verbose_json"},
        {"language", detectOnly || code.isEmpty() ? QByteArray("auto") : code.toUtf8()},
        {"detect_language", detectOnly ? "true" : "false"},
        {"prompt", options.promptText.value_or(QString()).toUtf8()},
        {"temperature", number(options.temperature)},
        {"temperature_inc", number(options.temperatureIncrementOnFallback)},
        // The server's own defaults where the options set no threshold.
        {"logprob_thold", number(options.logProbThreshold.value_or(-1.0f))},
        {"entropy_thold", number(options.compressionRatioThreshold.value_or(2.4f))},
        {"no_timestamps", options.withoutTimestamps ? "true" : "false"},
        {"split_on_word", "true"},
        {"translate", options.task == DecodingOptions::Task::Translate ? "true" : "false"},
        // The whole audio, from its start.
        {"offset_t", "0"},
        {"offset_n", "0"},
        {"duration", "0"},
        // The server's defaults for the rest.
        {"max_context", "-1"},
        {"max_len", "0"},
        {"best_of", "2"},
        {"beam_size", "-1"},
        {"audio_ctx", "0"},
        {"word_thold", "0.01"},
        {"debug_mode", "false"},
        {"diarize", "false"},
        {"tinydiarize", "false"},
        {"suppress_nst", "false"},
        // Read by releases after v1.7.5.
        {"no_context", "true"},
        {"no_speech_thold", number(options.noSpeechThreshold.value_or(0.6f))},
        // Voice activity detection, off as the server has it; with it off
        // none of its settings takes effect. Its longest speech (the largest
        // float) is left out: no text of it is sure to be read back as that
        // number, and a number the server cannot read fails the request.
        {"vad", "false"},
        {"vad_threshold", "0.5"},
        {"vad_min_speech_duration_ms", "250"},
        {"vad_min_silence_duration_ms", "100"},
        {"vad_speech_pad_ms", "30"},
        {"vad_samples_overlap", "0.1"},
    };
}

// The port stands in the server's command line, which every user can read,
// and is free from the moment it was found until the server binds it.
QString takenPortMessage(quint16 port, const LoopbackListener &listener)
{
    return QStringLiteral("Konuşma tanıma sunucusu güvenli biçimde başlatılamadı: 127.0.0.1:%1 portunu %2 "
                          "dinliyor. Ses gönderilmedi.")
        .arg(port)
        .arg(listener.detail);
}

// Once the server is ready, Norvel never has it load a model (another model
// gets a server of its own): a load, or a failed one, is another program's.
bool isFailedModelLoad(const QByteArray &line)
{
    return line.contains("failed to load model") || (line.contains("model init") && line.contains("failed"));
}

QString drivenByAnotherMessage(const QString &outcome)
{
    return QStringLiteral("Bu bilgisayardaki başka bir program konuşma tanıma sunucusuna başka bir model yükletti; ")
           + outcome;
}

// A process that is exiting has closed its descriptors (or is a zombie),
// while the kernel may still list a socket it listened on.
bool isExiting(qint64 pid)
{
    DIR *folder = ::opendir(QStringLiteral("/proc/%1/fd").arg(pid).toLocal8Bit().constData());
    if (!folder)
        return true;
    bool anyOpen = false;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') {
            anyOpen = true;
            break;
        }
    }
    ::closedir(folder);
    return !anyOpen;
}

MessageError serverGone()
{
    return MessageError(QStringLiteral("Konuşma tanıma sunucusu beklenmedik biçimde kapandı; "
                                       "bir sonraki denemede yeniden başlatılacak."));
}

QString stringField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusunun yanıtı okunamadı (%1).").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

WhisperServerPipeline::WhisperServerPipeline(QString program, QString modelPath)
    : m_program(std::move(program)), m_modelPath(std::move(modelPath)), m_context(std::make_unique<QObject>())
{
    // The server must not outlive the program, however it ends: here on a
    // normal quit, and through the parent-death signal (see launch) otherwise.
    if (auto *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_context.get(), [this] {
            m_quit.cancel();
            stopProcess();
        });
}

WhisperServerPipeline::~WhisperServerPipeline()
{
    stopProcess();
}

qint64 WhisperServerPipeline::processId() const
{
    return isRunning() ? m_process->processId() : 0;
}

bool WhisperServerPipeline::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void WhisperServerPipeline::stopProcess()
{
    m_ready = false;
    if (!isRunning())
        return;
    if (const qint64 group = m_process->processId(); group > 0)
        ::kill(-pid_t(group), SIGKILL);
    m_process->kill();
    m_process->waitForFinished(2000);
}

QString WhisperServerPipeline::languageCode(const QString &nameOrCode)
{
    const QString lower = nameOrCode.toLower();
    for (const auto &[code, name] : languages())
        if (lower == QLatin1String(code) || lower == QLatin1String(name))
            return QLatin1String(code);
    return {};
}

QByteArray WhisperServerPipeline::wavFile(const std::vector<float> &samples)
{
    const quint32 dataBytes = quint32(samples.size() * 2);
    QByteArray out;
    out.reserve(44 + qsizetype(dataBytes));
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    out.append("RIFF");
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);         // PCM
    u16(1);         // mono
    u32(16000);     // sample rate
    u32(16000 * 2); // byte rate
    u16(2);         // block align
    u16(16);        // bits per sample
    out.append("data");
    u32(dataBytes);
    for (float sample : samples) {
        const float clamped = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
        u16(quint16(qint16(std::lround(clamped * 32767.0f))));
    }
    return out;
}

QCoro::Task<void> WhisperServerPipeline::start(CancelToken cancel)
{
    auto ensuring = ensureRunning(std::move(cancel));
    co_await std::move(ensuring);
}

QCoro::Task<void> WhisperServerPipeline::ensureRunning(CancelToken cancel)
{
    const auto self = shared_from_this();
    if (m_ready && isRunning())
        co_return;
    if (!m_starting)
        m_starting = SharedTask<void>::start([self, cancel] { return self->launch(cancel); });
    const auto task = *m_starting;
    std::exception_ptr failure;
    try {
        auto waiting = task.result();
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_starting && *m_starting == task)
        m_starting.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> WhisperServerPipeline::launch(CancelToken cancel, int attempt)
{
    const auto self = shared_from_this();
    if (cancel.isCancelled())
        throw CancelledError();
    stopProcess();
    m_outputTail.clear();
    const auto run = std::make_shared<Run>();
    m_run = run;

    // A free port: the kernel picks one, the server binds it right after.
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            throw MessageError(QStringLiteral("Konuşma tanıma sunucusu için boş bir port bulunamadı."));
        m_port = probe.serverPort();
    }

    auto process = std::make_unique<QProcess>();
    process->setProgram(m_program);
    // The server's own default is at most 4 threads; this machine may have more.
    process->setArguments({QStringLiteral("-m"), m_modelPath, QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--port"), QString::number(m_port), QStringLiteral("-t"),
                           QString::number(std::max(1, QThread::idealThreadCount()))});
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // In a group of its own, so that stopping it also stops what a wrapper
    // script started (the real server then runs as the script's child).
    process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    QProcess *raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, m_context.get(), [this, raw, run] {
        const QByteArray chunk = raw->readAllStandardOutput();
        m_outputTail += chunk;
        if (m_outputTail.size() > kOutputTailBytes)
            m_outputTail = m_outputTail.right(kOutputTailBytes);
        readOutput(run, chunk);
    });
    m_process = std::move(process);
    m_process->start();
    // An abandoned start ends its server at once: loading a large model takes
    // minutes of memory and CPU, beside the server of the model that replaced it.
    struct Disconnect
    {
        QMetaObject::Connection connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } stopOnCancel{cancel.onCancel(m_context.get(), [this, raw] {
        if (m_process.get() == raw)
            stopProcess();
    })};

    // The poll below runs every 100 ms for as long as the model loads (seconds
    // for a large one); the log gets one line for each state, not one per poll.
    const qint64 started = Clock::instance().monotonicMs();
    const qint64 deadline = started + std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit).count();
    auto elapsed = [started] {
        return QString::number(double(Clock::instance().monotonicMs() - started) / 1000.0, 'f', 1);
    };
    auto logGiveUp = [&elapsed](const QString &message, const QString &lastAnswer = {}) {
        nlog(QStringLiteral("[Agent.Whisper] whisper-server beklemesi bırakıldı (") + elapsed() + QStringLiteral("s): ")
             + message + (lastAnswer.isEmpty() ? QString() : QStringLiteral(" Son yanıt: ") + lastAnswer));
    };
    auto giveUp = [&logGiveUp](const QString &message, const QString &lastAnswer = {}) {
        logGiveUp(message, lastAnswer);
        return MessageError(message);
    };
    // Another program held the port, and may soon let it go: a later start,
    // on a port found then, may well succeed.
    auto giveUpForPort = [&logGiveUp](const QString &message) {
        logGiveUp(message);
        return TransientPipelineError(message);
    };
    nlog(QStringLiteral("[Agent.Whisper] whisper-server başlatıldı (port %1); model yüklenirken bekleniyor").arg(m_port));

    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
    QString lastAnswer;
    for (;;) {
        if (cancel.isCancelled()) {
            stopProcess();
            nlog(QStringLiteral("[Agent.Whisper] whisper-server durduruldu (") + elapsed()
                 + QStringLiteral("s): yüklemesi artık beklenmiyor"));
            throw CancelledError();
        }
        // Someone had it load a model while it started: no answer of it is used.
        if (run->drivenByAnother) {
            stopProcess();
            throw giveUp(drivenByAnotherMessage(QStringLiteral("sunucu durduruldu.")));
        }
        if (!isRunning()) {
            QString detail;
            if (m_process->error() == QProcess::FailedToStart)
                detail = m_process->errorString();
            else {
                m_outputTail += m_process->readAllStandardOutput();
                const QList<QByteArray> outputLines = m_outputTail.trimmed().split('\n');
                detail = QStringLiteral("çıkış kodu %1").arg(m_process->exitCode());
                if (!outputLines.isEmpty() && !outputLines.last().trimmed().isEmpty())
                    detail += QStringLiteral(": ") + QString::fromUtf8(outputLines.last().trimmed()).left(200);
            }
            // The port was free when it was found, and the server binds it
            // only once its model is loaded: meanwhile anything may take it,
            // another program's outgoing connection included. (A listener
            // there is caught below before the server gets to bind.)
            if (m_outputTail.contains("couldn't bind to server socket") && attempt < kBindAttempts) {
                nlog(QStringLiteral("[Agent.Whisper] whisper-server %1 portunu alamadı (").arg(m_port) + elapsed()
                     + QStringLiteral("s); başka bir portla yeniden başlatılıyor"));
                auto again = launch(cancel, attempt + 1);
                co_await std::move(again);
                co_return;
            }
            const QString message = QStringLiteral("whisper-server başlatılamadı (") + detail + QStringLiteral(").");
            if (m_outputTail.contains("couldn't bind to server socket"))
                throw giveUpForPort(message);
            throw giveUp(message);
        }
        // Nothing goes to a listener that is not the server's, not even the
        // probe; and while nothing listens the probe waits too, since another
        // user could bind the port between the look and the connection.
        auto looking = listenerOnPort();
        const LoopbackListener listener = co_await std::move(looking);
        if (listener.owner == LoopbackListener::Owner::Other) {
            stopProcess();
            throw giveUpForPort(takenPortMessage(m_port, listener));
        }
        int status = 0;
        if (listener.owner == LoopbackListener::Owner::Process) {
            HttpRequest probe;
            probe.url = QUrl(base + QStringLiteral("/"));
            probe.timeout = std::chrono::milliseconds(2000);
            probe.logFailures = false;
            try {
                auto sending = HttpTransport::send(probe);
                const HttpResponse answer = co_await std::move(sending);
                status = answer.status;
                lastAnswer = QStringLiteral("HTTP %1").arg(status);
            } catch (const TransportError &e) {
                lastAnswer = e.errorDescription();
            }
        } else {
            lastAnswer = QStringLiteral("port henüz dinlenmiyor");
        }
        if (status == 200 && isRunning() && !cancel.isCancelled()) {
            // Who answered may have bound the port after the look above.
            auto lookingAgain = listenerOnPort();
            const LoopbackListener answered = co_await std::move(lookingAgain);
            if (answered.owner == LoopbackListener::Owner::Process)
                break;
            if (answered.owner == LoopbackListener::Owner::Other) {
                stopProcess();
                throw giveUpForPort(takenPortMessage(m_port, answered));
            }
        }
        if (Clock::instance().monotonicMs() > deadline) {
            stopProcess();
            throw giveUp(QStringLiteral("whisper-server zamanında hazır olmadı."), lastAnswer);
        }
        auto sleeping = Clock::instance().sleepFor(kPollInterval, cancel);
        co_await std::move(sleeping);
    }
    // Every model load it printed so far is counted before it counts as
    // ready: only its own start's may come before. No test needs this read:
    // the probe's answer gets here only after several turns of the event
    // loop, each of which also reads what the server printed, so a load
    // printed just before that answer, both arriving while this program is
    // busy, is read without it. It stands for an event loop that would
    // order them otherwise.
    readPendingOutput();
    if (run->drivenByAnother) {
        stopProcess();
        throw giveUp(drivenByAnotherMessage(QStringLiteral("sunucu durduruldu.")));
    }
    run->ready = true;
    m_ready = true;
    nlog(QStringLiteral("[Agent.Whisper] whisper-server hazır: ") + elapsed() + QStringLiteral("s"));
}

QCoro::Task<LoopbackListener> WhisperServerPipeline::listenerOnPort()
{
    const auto self = shared_from_this();
    LoopbackListener listener = LoopbackListener::find(m_port, processId());
    auto heldByThisUser = [](const LoopbackListener &l) {
        return l.owner == LoopbackListener::Owner::Other && l.ofThisUser;
    };
    // An exiting server's listening socket outlives its descriptors for a
    // moment and reads as another program's: once it has ended, the socket
    // goes, and only a listener still there afterwards is someone else's.
    if (!heldByThisUser(listener) || !m_process || (isRunning() && !isExiting(m_process->processId())))
        co_return listener;
    if (isRunning()) {
        auto finishing = qCoro(m_process.get()).waitForFinished(kExitWait);
        co_await std::move(finishing);
    }
    const qint64 deadline = Clock::instance().monotonicMs() + kExitWait.count();
    for (;;) {
        listener = LoopbackListener::find(m_port, processId());
        if (!heldByThisUser(listener) || Clock::instance().monotonicMs() > deadline)
            co_return listener;
        auto pausing = Clock::instance().sleepFor(kExitPoll);
        co_await std::move(pausing);
    }
}

void WhisperServerPipeline::readOutput(const std::shared_ptr<Run> &run, const QByteArray &chunk)
{
    qsizetype from = 0;
    while (from < chunk.size()) {
        const qsizetype end = chunk.indexOf('\n', from);
        if (!run->skipRestOfLine)
            run->partialLine += chunk.mid(from, end < 0 ? -1 : end - from);
        if (end < 0) {
            // A line that runs on without end (a long path) is judged by what it holds so far.
            if (run->partialLine.size() > kOutputTailBytes) {
                const QByteArray line = std::exchange(run->partialLine, QByteArray());
                run->skipRestOfLine = true;
                readOutputLine(run, line);
            }
            return;
        }
        from = end + 1;
        const QByteArray line = std::exchange(run->partialLine, QByteArray());
        const bool skipped = std::exchange(run->skipRestOfLine, false);
        if (!skipped)
            readOutputLine(run, line);
    }
}

void WhisperServerPipeline::readOutputLine(const std::shared_ptr<Run> &run, const QByteArray &line)
{
    if (line.contains(kModelLoadLine)) {
        // The start's own load comes first, and only once.
        if (++run->modelLoads > 1 || run->ready)
            dropDrivenServer(run, line);
    } else if (run->ready && isFailedModelLoad(line)) {
        // Every load prints its load line first, which ends the server's use
        // above: no test needs this. It stands for a failed load whose load
        // line went unread (lost in a line too long to judge, say).
        dropDrivenServer(run, line);
    }
}

void WhisperServerPipeline::readPendingOutput()
{
    // Bounded, so that a server that writes without end cannot hold the call.
    for (int reads = 0; reads < kOutputReads && isRunning() && m_process->waitForReadyRead(0); ++reads) {
    }
}

void WhisperServerPipeline::dropDrivenServer(const std::shared_ptr<Run> &run, const QByteArray &line)
{
    if (run != m_run || run->drivenByAnother)
        return;
    run->drivenByAnother = true;
    m_ready = false;
    // No call to it gets an answer any more, and it goes at once; its
    // process is reaped by the next start (this may run inside its signal).
    run->calls.cancel();
    if (isRunning()) {
        if (const qint64 group = m_process->processId(); group > 0)
            ::kill(-pid_t(group), SIGKILL);
        m_process->kill();
    }
    nlog(QStringLiteral("[Agent.Whisper] whisper-server'a başka bir program model yükletti; yanıtları kullanılmıyor: ")
         + QString::fromUtf8(line.trimmed()).left(300));
    if (!run->ready)
        return; // the start in progress fails
    const std::weak_ptr<WhisperServerPipeline> weak = weak_from_this();
    spawn(m_context.get(), [weak]() -> QCoro::Task<void> {
        if (const auto self = weak.lock()) {
            auto restarting = self->restartAfterTakeover();
            co_await std::move(restarting);
        }
    });
}

QCoro::Task<void> WhisperServerPipeline::restartAfterTakeover()
{
    const auto self = shared_from_this();
    QString message = drivenByAnotherMessage(QStringLiteral("sunucu seçtiğin modelle yeniden başlatıldı."));
    try {
        auto starting = ensureRunning(m_quit);
        co_await std::move(starting);
    } catch (...) {
        message = drivenByAnotherMessage(QStringLiteral("sunucu yeniden başlatılamadı: ")
                                         + describeException(std::current_exception()));
    }
    if (m_quit.isCancelled())
        co_return;
    nlog(QStringLiteral("[Agent.Whisper] ") + message);
    if (m_notice)
        m_notice(message);
}

QCoro::Task<QByteArray> WhisperServerPipeline::inference(QList<Field> fields, CancelToken cancel)
{
    const auto self = shared_from_this();
    // A stopped call starts no server, not even when the last one died.
    auto ensuring = ensureRunning(cancel);
    co_await std::move(ensuring);
    const std::shared_ptr<Run> run = m_run;

    const QByteArray boundary = "norvel-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QByteArray body;
    for (const Field &field : fields) {
        body += "--" + boundary + "\r\n";
        if (field.isFile)
            body += "Content-Disposition: form-data; name=\"" + field.name
                    + "\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
        else
            body += "Content-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n";
        body += field.value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";

    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/inference").arg(m_port));
    request.method = "POST";
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = body;
    request.timeout = kInferenceLimit;
    QProcess *process = m_process.get();
    // The call ends when its caller stops it, and when another program
    // drives the server.
    const CancelToken ends;
    struct Links
    {
        QMetaObject::Connection byCaller, byServer;
        ~Links()
        {
            QObject::disconnect(byCaller);
            QObject::disconnect(byServer);
        }
    } links{cancel.onCancel(m_context.get(), [ends] { ends.cancel(); }),
            run->calls.onCancel(m_context.get(), [ends] { ends.cancel(); })};
    request.cancel = ends;

    // A server that died since it was found ready has let its port go, and
    // anyone may have bound it: the audio goes only to the server's own socket.
    auto looking = listenerOnPort();
    if (const LoopbackListener listener = co_await std::move(looking);
        listener.owner != LoopbackListener::Owner::Process) {
        m_ready = false;
        if (listener.owner == LoopbackListener::Owner::None)
            throw serverGone();
        stopProcess();
        const QString message = takenPortMessage(m_port, listener);
        nlog(QStringLiteral("[Agent.Whisper] whisper-server durduruldu: ") + message);
        throw MessageError(message);
    }

    HttpResponse answer;
    std::optional<QString> transportFailure;
    bool cancelled = false;
    try {
        auto sending = HttpTransport::send(request);
        answer = co_await std::move(sending);
    } catch (const TransportError &e) {
        transportFailure = e.errorDescription();
        cancelled = e.kind() == TransportError::Kind::Cancelled;
    }
    // Whatever the server printed before it answered is read before the
    // answer is used: a model load there means another model may have made
    // it. No test needs this read, for the reason given at the start's.
    if (process == m_process.get())
        readPendingOutput();
    // Nobody waits for the answer any more; whether the server is still
    // sound is for the next call to find out.
    if (cancel.isCancelled())
        throw CancelledError();
    if (run->drivenByAnother)
        throw MessageError(drivenByAnotherMessage(QStringLiteral("yanıtı kullanılmadı.")));
    if (cancelled)
        throw CancelledError();
    if (transportFailure) {
        // The server is suspect after a broken exchange: the next call starts it afresh.
        m_ready = false;
        if (process == m_process.get() && isRunning()) {
            auto finishing = qCoro(process).waitForFinished(std::chrono::milliseconds(1000));
            co_await std::move(finishing);
        }
        if (!isRunning())
            throw serverGone();
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusuna ulaşılamadı: ") + *transportFailure);
    }
    if (answer.status != 200)
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusu HTTP %1 döndürdü.").arg(answer.status));
    co_return answer.body;
}

QCoro::Task<LanguageDetection> WhisperServerPipeline::detectLanguage(std::vector<float> samples, CancelToken cancel)
{
    const auto self = shared_from_this();
    QList<Field> fields = {{"file", wavFile(samples), true}};
    for (auto &[name, value] : settingsFields(DecodingOptions{}, true))
        fields.append({name, value});
    auto asking = inference(std::move(fields), std::move(cancel));
    const QByteArray body = co_await std::move(asking);
    const Json json = parseAnswer(body);
    const QString code = languageCode(stringField(json, "language"));
    if (code.isEmpty())
        throw MessageError(QStringLiteral("Konuşma tanıma sunucusu bilinmeyen bir dil bildirdi."));
    LanguageDetection detection;
    detection.language = code;
    co_return detection;
}

QCoro::Task<QList<TranscriptionResult>> WhisperServerPipeline::transcribe(std::vector<float> samples,
                                                                          std::optional<DecodingOptions> options,
                                                                          CancelToken cancel)
{
    const auto self = shared_from_this();
    // Without options (the warm-up) the defaults apply, language detection included.
    const DecodingOptions used = options.value_or(DecodingOptions{});
    QList<Field> fields = {{"file", wavFile(samples), true}};
    for (auto &[name, value] : settingsFields(used, false))
        fields.append({name, value});
    auto asking = inference(std::move(fields), std::move(cancel));
    const QByteArray body = co_await std::move(asking);
    const Json json = parseAnswer(body);

    TranscriptionResult result;
    // The server cuts segments of about 60 bytes (before a word, as asked) and
    // its "text" puts a line break after each; only the segments joined as
    // they are give the transcript back.
    result.text = stringField(json, "text");
    const auto segments = json.find("segments");
    if (segments != json.end() && !segments->is_null()) {
        std::string joined; // bytes first: a cut may fall inside a character
        if (!segments->is_array())
            throw MessageError(QStringLiteral("Konuşma tanıma sunucusunun yanıtı okunamadı (segments)."));
        for (const Json &segment : *segments) {
            if (!segment.is_object())
                throw MessageError(QStringLiteral("Konuşma tanıma sunucusunun yanıtı okunamadı (segments)."));
            TranscriptionSegment s;
            // Without timestamps the server leaves both out.
            if (!used.withoutTimestamps || segment.contains("start") || segment.contains("end")) {
                s.start = numberField(segment, "start");
                s.end = numberField(segment, "end");
            }
            const auto text = segment.find("text");
            if (text != segment.end() && text->is_string()) {
                s.text = QString::fromStdString(text->get<std::string>());
                joined += text->get<std::string>();
            }
            result.segments.append(s);
        }
        result.text = QString::fromStdString(joined);
    }
    co_return QList<TranscriptionResult>{result};
}

} // namespace norvel::platform

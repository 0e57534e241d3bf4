// A stand-in for whisper.cpp's server program (a release after v1.7.5, or
// v1.7.5 itself), for the adapter's tests. It takes the real program's
// arguments (-m MODEL --host ADDRESS --port N -t THREADS), prints
// "whisper_init_from_file_with_params_no_state: loading model from '…'" at
// every model load (at start and on /load), starts listening only after a
// short "model load", answers GET / with 200 and POST /inference with an
// answer for a canned transcript, cut as the real server cuts it: a segment
// ends where its next token would take it past
// max_len bytes (60 when it is 0), and a top-level "text" follows each segment
// with "\n". Tokens are byte pieces that pay no heed to letters, so without
// split_on_word=true a cut may fall inside a word and inside a multi-byte
// letter, whose halves are then written as one U+FFFD per byte (the JSON is
// written with invalid bytes replaced); with it a cut falls only before a token
// that starts a word, and a segment may run past 60 bytes.
// Its other habits are the real one's too:
// - every field the real one reads is kept until an inference succeeds: a
//   request that fails after its fields were read (a body that is no WAV, a
//   mono WAV with diarize=true) leaves them for the next; one without a file
//   fails before they are read;
// - the default language is "en", the default response format "json" (only
//   "text"), language detection alone answers empty text and segments;
// - the words of the transcript are spread evenly over the audio, and only
//   [offset_t, offset_t + duration) of it is decoded (duration 0: to the end),
//   nothing at all when that is shorter than 1 s; translate=true gives the
//   English translation instead;
// - segments carry no "start"/"end" with no_timestamps, most errors are HTTP
//   200 with {"error": ...}, and a number field that is no number is HTTP 500;
// - POST /load with a "model" field loads that file for every client: a
//   model whose file holds a line "says: TEXT" decodes every audio to TEXT, as
//   a crafted model would; a file that is no model (it does not start with
//   whisper.cpp's magic, "lmgg", or the tests' "ggml") ends the server with
//   status 1 (at start any file is taken: the tests' files are no models);
// - as releases after v1.7.5 do, it reads no_context, no_speech_thold and the
//   voice activity settings (vad, vad_threshold, vad_min_speech_duration_ms,
//   vad_min_silence_duration_ms, vad_max_speech_duration_s, vad_speech_pad_ms,
//   vad_samples_overlap) and keeps them as it keeps the others; with
//   no_context false (its default) the text of the previous request, whoever
//   sent it, is part of the prompt of the next; vad=true fails every request
//   ("failed to process audio"), since it is started without a VAD model; a
//   segment whose no-speech probability (0.01) is over no_speech_thold while
//   its average log probability (-0.2) is under logprob_thold is silence.
//   v1.7.5 reads none of these and decodes each request on its own;
// - a prompt steers spelling: a word of the transcript written {HEARD|ASKED}
//   is decoded as ASKED when the prompt in force holds ASKED, else as HEARD.
// Asked for --help (or -h) it prints its usage and exits 0, as the real one does.
// Through the folder named by FAKE_WHISPER_CONTROL it reports what it got and
// takes orders:
//   starts.log      one line per start: "<pid> <arguments>"
//   requests.jsonl  one JSON object per /inference request with its form fields
//   used.jsonl      one JSON object per /inference request that read its
//                   fields: the settings in force
//   loads.log       one line per /load request: the model it named
//   release         "v1.7.5": behave as that release (read at start)
//   transcript      present: the transcript to answer with (UTF-8)
//   translation     present: the English translation to answer with
//   crash           present: die at the next /inference request
//   fail-start      present: exit at once with status 3, as with a model that does not load
//   loading         present: the model is still loading (the port stays closed)
//   port-taken      present: the port is found taken when the model is loaded,
//                   as when another program's connection got it meanwhile:
//                   the real server's message and status 1; the file goes
//                   (holding a number N, it stays for the next N-1 starts)
//   listening       written once the port is open
//   close-port      present: stop listening (the process stays), as a server
//                   that let its port go; "closed" is written then
//   exit            present: exit with status 1; the kernel closes a process's
//                   listening socket only after its descriptors are gone, and
//                   here a copy of it outlives the process for half a second;
//                   "exited" is written just before

#include "support/FakeWebService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <limits>

#include <sys/socket.h>
#include <unistd.h>

using norvel::test::FakeWebService;
using Json = nlohmann::ordered_json;

namespace {

QString control(const QString &name)
{
    return QDir(qEnvironmentVariable("FAKE_WHISPER_CONTROL")).filePath(name);
}

void appendLine(const QString &path, const QByteArray &line)
{
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

[[noreturn]] void fail(const char *message, int status = 1)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    ::_exit(status);
}

quint32 le32(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
           | quint32(quint8(b[at + 3])) << 24;
}

// Form fields of a multipart body; a file field is described, not copied.
Json formFields(const FakeWebService::Request &request)
{
    Json fields = Json::object();
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0)
        return fields;
    const QByteArray delimiter = "--" + type.mid(at + 9);
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (request.body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        const qsizetype headersEnd = request.body.indexOf("\r\n\r\n", pos);
        const qsizetype next = request.body.indexOf(QByteArray("\r\n" + delimiter), headersEnd);
        if (headersEnd < 0 || next < 0)
            break;
        const QByteArray headers = request.body.mid(pos, headersEnd - pos);
        const QByteArray value = request.body.mid(headersEnd + 4, next - headersEnd - 4);
        const qsizetype nameAt = headers.indexOf("name=\"");
        const QByteArray name = headers.mid(nameAt + 6, headers.indexOf('"', nameAt + 6) - nameAt - 6);
        if (headers.contains("filename=")) {
            Json file;
            file["bytes"] = value.size();
            if (value.size() >= 44 && value.startsWith("RIFF") && value.mid(8, 4) == "WAVE") {
                file["channels"] = int(quint8(value[22]));
                file["rate"] = le32(value, 24);
                file["bits"] = int(quint8(value[34]));
                file["dataBytes"] = le32(value, 40);
            }
            fields[name.toStdString()] = file;
        } else {
            fields[name.toStdString()] = value.toStdString();
        }
        pos = next + 2;
    }
    return fields;
}

// The default transcript: long enough for two segments.
const char *const defaultTranscript =
    " Merhaba dünya, bu cümle konuşma tanıma sunucusunun kelimenin ortasından böldüğü uzun bir metindir.";
const char *const defaultTranslation = " Hello world, this is the sentence the server translated into English.";

QByteArray controlText(const QString &name, const char *fallback)
{
    QFile file(control(name));
    if (file.open(QIODevice::ReadOnly))
        return file.readAll();
    return fallback;
}

// A model file as the server sees it: whether it loads, and what a crafted
// one makes of every audio ("says: TEXT" on a line of its own).
struct Model
{
    bool loads = false;
    QByteArray says;
};

Model readModel(const QString &path)
{
    QFile file(path);
    Model model;
    if (!file.open(QIODevice::ReadOnly))
        return model;
    const QByteArray bytes = file.read(64 * 1024);
    model.loads = bytes.startsWith("lmgg") || bytes.startsWith("ggml");
    for (const QByteArray &line : bytes.split('\n'))
        if (line.startsWith("says: "))
            model.says = line.mid(6);
    return model;
}

void say(const QByteArray &line)
{
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

// What the library prints for a file that is no model.
void sayNoModel()
{
    say("whisper_model_load: invalid model data (bad magic)");
    say("whisper_init_with_params_no_state: failed to load model");
}

// The model's tokens as byte pieces: a space starts a token, and a word is cut
// into pieces of at most four bytes wherever its letters fall, as byte-level
// tokens for uncommon letters are.
QList<QByteArray> tokens(const QByteArray &text)
{
    constexpr qsizetype maxBytes = 4;
    QList<QByteArray> out;
    QByteArray current;
    for (const char c : text) {
        if ((c == ' ' && !current.isEmpty()) || current.size() == maxBytes) {
            out.append(current);
            current.clear();
        }
        current.append(c);
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

// The server's segment wrapping: a cut before the token that would take the
// segment past maxBytes; with splitOnWord only before a token that starts a word.
QList<QByteArray> segmentTexts(const QByteArray &text, bool splitOnWord, qsizetype maxBytes)
{
    QList<QByteArray> pieces;
    QByteArray current;
    const QList<QByteArray> all = tokens(text);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QByteArray &token = all[i];
        if (current.size() + token.size() > maxBytes && i > 0 && (!splitOnWord || token.startsWith(' '))) {
            pieces.append(current);
            current.clear();
        }
        current += token;
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

// Valid UTF-8 as it is; each byte of a broken sequence becomes U+FFFD.
std::string replaceInvalid(const QByteArray &bytes)
{
    std::string out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const quint8 lead = quint8(bytes[i]);
        qsizetype length = 0; // 0: not a lead byte
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        bool valid = length > 0 && i + length <= bytes.size();
        for (qsizetype k = 1; valid && k < length; ++k)
            valid = (quint8(bytes[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(bytes.constData() + i, size_t(length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// Whether it behaves as a release after v1.7.5.
bool g_laterRelease = true;

// The per-request settings the server reads and their defaults, as it keeps them.
Json defaultSettings()
{
    Json settings{{"offset_t", 0},          {"offset_n", 0},          {"duration", 0},
                  {"max_context", -1},      {"max_len", 0},           {"best_of", 2},
                  {"beam_size", -1},        {"audio_ctx", 0},         {"word_thold", 0.01},
                  {"entropy_thold", 2.4},   {"logprob_thold", -1.0},  {"debug_mode", false},
                  {"translate", false},     {"diarize", false},       {"tinydiarize", false},
                  {"split_on_word", false}, {"no_timestamps", false}, {"language", "en"},
                  {"detect_language", false}, {"prompt", ""},         {"response_format", "json"},
                  {"temperature", 0.0},     {"temperature_inc", 0.2}, {"suppress_nst", false}};
    if (g_laterRelease) {
        settings["no_context"] = false;
        settings["no_speech_thold"] = 0.6;
        settings["vad"] = false;
        settings["vad_threshold"] = 0.5;
        settings["vad_min_speech_duration_ms"] = 250;
        settings["vad_min_silence_duration_ms"] = 100;
        settings["vad_max_speech_duration_s"] = double(std::numeric_limits<float>::max());
        settings["vad_speech_pad_ms"] = 30;
        settings["vad_samples_overlap"] = 0.1;
    }
    return settings;
}

// The text with each {HEARD|ASKED} written as the prompt asks.
QByteArray spelled(const QByteArray &text, const QByteArray &prompt)
{
    QByteArray out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf('{', from);
        const qsizetype bar = open < 0 ? -1 : text.indexOf('|', open);
        const qsizetype close = bar < 0 ? -1 : text.indexOf('}', bar);
        if (close < 0)
            return out + text.mid(from);
        const QByteArray heard = text.mid(open + 1, bar - open - 1);
        const QByteArray asked = text.mid(bar + 1, close - bar - 1);
        out += text.mid(from, open - from) + (prompt.contains(asked) ? asked : heard);
        from = close + 1;
    }
}

const char *languageName(const std::string &code)
{
    if (code == "tr")
        return "turkish";
    if (code == "en")
        return "english";
    if (code == "de")
        return "german";
    return "turkish"; // "auto": the fake always hears Turkish
}

// The words of the text (each with its leading space) heard between start and
// end seconds of audio of the given length, over which they are spread evenly.
QByteArray wordsBetween(const QByteArray &text, double start, double end, double length)
{
    QList<QByteArray> words;
    for (const char c : text) {
        if (c == ' ' || words.isEmpty())
            words.append(QByteArray());
        words.last().append(c);
    }
    QByteArray heard;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const double middle = (double(i) + 0.5) * length / double(words.size());
        if (middle >= start && middle < end)
            heard += words[i];
    }
    return heard;
}

// A copy of the listening socket outlives the process for half a second, in a
// child that holds nothing else, as the kernel's listening row outlives the
// descriptors of a process that is exiting.
[[noreturn]] void exitLeavingTheListenerBehind()
{
    if (::fork() == 0) {
        for (int fd = 0; fd < 1024; ++fd) {
            int listening = 0;
            socklen_t size = sizeof(listening);
            if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
                ::close(fd);
        }
        const timespec halfASecond{0, 500'000'000};
        ::nanosleep(&halfASecond, nullptr);
        ::_exit(0);
    }
    appendLine(control(QStringLiteral("exited")), QByteArray::number(qint64(::getpid())));
    ::_exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fprintf(stderr, "\nusage: %s [options]\n\noptions:\n  -h,        --help              [default] "
                             "show this help message and exit\n  -m FNAME,  --model FNAME       [models/ggml-base.en.bin] "
                             "model path\n\n", argv[0]);
        return 0;
    }
    appendLine(control(QStringLiteral("starts.log")),
               QByteArray::number(qint64(::getpid())) + ' ' + args.join(QLatin1Char(' ')).toUtf8());

    QString modelPath, host;
    int port = 0;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("-m"))
            modelPath = args[i + 1];
        else if (args[i] == QLatin1String("--host"))
            host = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = args[i + 1].toInt();
        else if (args[i] == QLatin1String("-t") && args[i + 1].toInt() > 0)
            continue; // threads
        else
            fail("error: unknown argument");
    }
    say("whisper_init_from_file_with_params_no_state: loading model from '" + modelPath.toUtf8() + "'");
    if (!QFileInfo(modelPath).isFile())
        fail("error: failed to open model");
    // Norvel starts it only on a file whose download it checked; the tests'
    // model files are not all real models.
    Model model = readModel(modelPath);
    g_laterRelease = controlText(QStringLiteral("release"), "").trimmed() != "v1.7.5";
    if (QFileInfo::exists(control(QStringLiteral("fail-start"))))
        fail("error: failed to initialize whisper context", 3); // the real server's status for a failed load

    FakeWebService server;
    server.route("GET", QStringLiteral("/"), FakeWebService::Answer{200, "<html>whisper.cpp server</html>", {}, 0, {}});
    Json settings = defaultSettings();
    // The text of the last request decoded (a later release's context).
    QByteArray context;
    server.route("POST", QStringLiteral("/inference"), [&settings, &model,
                                                         &context](const FakeWebService::Request &request) {
        const Json fields = formFields(request);
        appendLine(control(QStringLiteral("requests.jsonl")), QByteArray::fromStdString(fields.dump()));
        if (QFileInfo::exists(control(QStringLiteral("crash"))))
            ::kill(::getpid(), SIGKILL);
        auto error = [](const char *message) {
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(Json{{"error", message}}.dump()));
        };
        // Checked before any setting is read.
        if (!fields.contains("file"))
            return error("no 'file' field in the request");
        // Each field sent replaces the kept setting; the rest stay as they are.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const std::string key = it.key() == "suppress_non_speech" ? "suppress_nst" : it.key();
            if (!settings.contains(key) || !it->is_string())
                continue;
            const std::string value = it->get<std::string>();
            Json &kept = settings[key];
            if (kept.is_boolean()) {
                kept = value == "true" || value == "1" || value == "yes" || value == "y";
            } else if (kept.is_number()) {
                bool ok = false;
                const double n = QByteArray::fromStdString(value).toDouble(&ok);
                if (!ok)
                    return FakeWebService::Answer{500, "invalid number for " + QByteArray::fromStdString(key),
                                                  {{"Content-Type", "text/plain"}}, 0, {}};
                kept = n;
            } else {
                kept = value;
            }
        }
        appendLine(control(QStringLiteral("used.jsonl")), QByteArray::fromStdString(settings.dump()));
        const Json &file = fields["file"];
        if (!file.contains("dataBytes"))
            return error("failed to read WAV file");
        // Diarization reads the file as stereo, and a mono one fails.
        const int channels = file["channels"].get<int>();
        if (file["rate"] != 16000 || file["bits"] != 16 || channels < 1 || channels > 2
            || (settings["diarize"].get<bool>() && channels != 2))
            return error("failed to read WAV file");
        if (file["dataBytes"] == 0)
            return error("failed to read audio data");

        const double length = double(file["dataBytes"].get<qint64>()) / (2.0 * channels * 16000.0);
        const double start = settings["offset_t"].get<double>() / 1000.0;
        const double duration = settings["duration"].get<double>() / 1000.0;
        const double end = duration > 0 ? std::min(length, start + duration) : length;
        const bool detectOnly = settings["detect_language"].get<bool>();
        const bool translate = settings["translate"].get<bool>();
        const bool withTimes = !settings["no_timestamps"].get<bool>();
        const bool splitOnWord = settings["split_on_word"].get<bool>();
        const qsizetype maxLen = qsizetype(settings["max_len"].get<double>());
        const std::string format = settings["response_format"].get<std::string>();
        const std::string language = detectOnly ? "auto" : settings["language"].get<std::string>();
        const QByteArray prompt = QByteArray::fromStdString(settings["prompt"].get<std::string>());
        // Detection alone decodes nothing, and leaves the context as it is.
        const bool decodes = g_laterRelease && !detectOnly;
        if (decodes && settings["vad"].get<bool>())
            return error("failed to process audio");
        const bool silence = decodes && 0.01 > settings["no_speech_thold"].get<double>()
                             && -0.2 < settings["logprob_thold"].get<double>();
        if (decodes && settings["no_context"].get<bool>())
            context.clear();
        settings = defaultSettings(); // only a successful inference resets them

        Json answer;
        answer["task"] = translate ? "translate" : "transcribe";
        answer["language"] = languageName(language);
        answer["duration"] = length;
        QByteArray heard;
        if (!detectOnly && end - start >= 1.0 && !silence) {
            const QByteArray spoken = !model.says.isEmpty() ? model.says
                                      : translate ? controlText(QStringLiteral("translation"), defaultTranslation)
                                                  : controlText(QStringLiteral("transcript"), defaultTranscript);
            heard = wordsBetween(spelled(spoken, prompt + context), start, end, length);
            if (g_laterRelease)
                context = heard;
        }
        QByteArray text;
        Json segments = Json::array();
        const QList<QByteArray> pieces = segmentTexts(heard, splitOnWord, maxLen > 0 ? maxLen : 60);
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const std::string piece = replaceInvalid(pieces[i]);
            text += pieces[i] + "\n";
            Json segment{{"id", i}, {"text", piece}};
            if (withTimes) {
                segment["start"] = start + 0.8 * double(i);
                segment["end"] = start + 0.8 * double(i + 1);
            }
            segment["tokens"] = Json::array();
            segment["temperature"] = 0.0;
            segment["avg_logprob"] = -0.2;
            segment["no_speech_prob"] = 0.01;
            segments.push_back(segment);
        }
        answer["text"] = replaceInvalid(text);
        answer["segments"] = segments;
        if (format == "verbose_json")
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(answer.dump()));
        if (format == "json")
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(Json{{"text", answer["text"]}}.dump()));
        return FakeWebService::Answer{200, text, {{"Content-Type", "text/html; charset=utf-8"}}, 0, {}};
    });
    // Any client may switch the model; the settings stay as they are.
    server.route("POST", QStringLiteral("/load"), [&model](const FakeWebService::Request &request) {
        const Json fields = formFields(request);
        const std::string named = fields.contains("model") && fields["model"].is_string() ? fields["model"].get<std::string>() : "";
        appendLine(control(QStringLiteral("loads.log")), QByteArray::fromStdString(named));
        if (!fields.contains("model"))
            return FakeWebService::Answer::json(200, R"({"error":"no 'model' field in the request"})");
        const QString path = QString::fromStdString(named);
        if (!QFileInfo(path).isFile())
            return FakeWebService::Answer::json(200, R"({"error":"model not found!"})");
        say("whisper_init_from_file_with_params_no_state: loading model from '" + path.toUtf8() + "'");
        const Model loaded = readModel(path);
        if (!loaded.loads) {
            sayNoModel();
            fail("error: model init  failed, no model loaded must exit", 1);
        }
        model = loaded;
        return FakeWebService::Answer{200, "Load was successful!", {{"Content-Type", "application/text"}}, 0, {}};
    });

    const int loadMs = qEnvironmentVariableIsSet("FAKE_WHISPER_LOAD_MS") ? qEnvironmentVariableIntValue("FAKE_WHISPER_LOAD_MS") : 300;
    // The real server binds its port only once the model is loaded.
    QTimer loading;
    loading.setInterval(20);
    bool listening = false, closed = false;
    QObject::connect(&loading, &QTimer::timeout, &app, [&] {
        if (QFileInfo::exists(control(QStringLiteral("loading"))))
            return;
        loading.stop();
        if (QFileInfo::exists(control(QStringLiteral("port-taken")))) {
            const int starts = controlText(QStringLiteral("port-taken"), "").trimmed().toInt();
            QFile file(control(QStringLiteral("port-taken")));
            if (starts > 1 && file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(QByteArray::number(starts - 1));
                file.close(); // before the exit, which flushes nothing
            } else {
                file.remove();
            }
            fail("error: couldn't bind to server socket");
        }
        if (!server.listen(host, quint16(port)))
            fail("error: couldn't bind to server socket");
        listening = true;
        appendLine(control(QStringLiteral("listening")), QByteArray::number(port));
    });
    QTimer watching;
    watching.setInterval(20);
    QObject::connect(&watching, &QTimer::timeout, &app, [&] {
        if (!listening)
            return;
        if (QFileInfo::exists(control(QStringLiteral("exit"))))
            exitLeavingTheListenerBehind();
        if (closed || !QFileInfo::exists(control(QStringLiteral("close-port"))))
            return;
        closed = true;
        server.close();
        appendLine(control(QStringLiteral("closed")), QByteArray::number(port));
    });
    watching.start();
    QTimer::singleShot(loadMs, &app, [&] { loading.start(); });
    return app.exec();
}

// A stand-in for whisper.cpp's server program, for the adapter's tests. It takes
// the real program's arguments (-m MODEL --host ADDRESS --port N), starts
// listening only after a short "model load", answers GET / with 200 and
// POST /inference with a verbose_json answer for a canned transcript, cut as
// the real server cuts it: a segment ends where its next token would take it
// past 60 bytes, and a top-level "text" follows each segment with "\n".
// Tokens are byte pieces that pay no heed to letters, so without
// split_on_word=true a cut may fall inside a word and inside a multi-byte
// letter, whose halves are then written as one U+FFFD per byte (the JSON is
// written with invalid bytes replaced); with it a cut falls only before a token
// that starts a word, and a segment may run past 60 bytes. Its other habits are
// the real one's too: the settings a request sends stay until an inference
// succeeds (a failed request leaves them for the next), the default language
// is "en", language detection alone answers empty text and segments, segments
// carry no "start"/"end" with no_timestamps, most errors are HTTP 200 with
// {"error": ...}, and a number field that is no number is HTTP 500 text.
// Asked for --help (or -h) it prints its usage and exits 0, as the real one does.
// Through the folder named by FAKE_WHISPER_CONTROL it reports what it got and
// takes orders:
//   starts.log      one line per start: "<pid> <arguments>"
//   requests.jsonl  one JSON object per /inference request with its form fields
//   used.jsonl      one JSON object per /inference request: the settings in force
//   transcript      present: the transcript to answer with (UTF-8)
//   crash           present: die at the next /inference request
//   fail-start      present: exit at once with status 3, as with a model that does not load
//   loading         present: the model is still loading (the port stays closed)
//   listening       written once the port is open
//   close-port      present: stop listening (the process stays), as a server
//                   that let its port go; "closed" is written then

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

QByteArray transcript()
{
    QFile file(control(QStringLiteral("transcript")));
    if (file.open(QIODevice::ReadOnly))
        return file.readAll();
    return defaultTranscript;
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
// segment past 60 bytes; with splitOnWord only before a token that starts a word.
QList<QByteArray> segmentTexts(const QByteArray &text, bool splitOnWord)
{
    constexpr qsizetype maxBytes = 60;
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

// The per-request settings and their defaults, as the server keeps them.
Json defaultSettings()
{
    return Json{{"language", "en"},        {"detect_language", false}, {"prompt", ""},
                {"temperature", 0.0},      {"temperature_inc", 0.2},   {"logprob_thold", -1.0},
                {"entropy_thold", 2.4},    {"no_timestamps", false},   {"best_of", 2},
                {"beam_size", -1},         {"response_format", "json"}, {"split_on_word", false}};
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

    QString model, host;
    int port = 0;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("-m"))
            model = args[i + 1];
        else if (args[i] == QLatin1String("--host"))
            host = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = args[i + 1].toInt();
        else if (args[i] == QLatin1String("-t") && args[i + 1].toInt() > 0)
            continue; // threads
        else
            fail("error: unknown argument");
    }
    if (!QFileInfo(model).isFile())
        fail("error: failed to open model");
    if (QFileInfo::exists(control(QStringLiteral("fail-start"))))
        fail("error: failed to initialize whisper context", 3); // the real server's status for a failed load

    FakeWebService server;
    server.route("GET", QStringLiteral("/"), FakeWebService::Answer{200, "<html>whisper.cpp server</html>", {}, 0, {}});
    Json settings = defaultSettings();
    server.route("POST", QStringLiteral("/inference"), [&settings](const FakeWebService::Request &request) {
        const Json fields = formFields(request);
        appendLine(control(QStringLiteral("requests.jsonl")), QByteArray::fromStdString(fields.dump()));
        if (QFileInfo::exists(control(QStringLiteral("crash"))))
            ::kill(::getpid(), SIGKILL);
        // Each field sent replaces the kept setting; the rest stay as they are.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (!settings.contains(it.key()) || !it->is_string())
                continue;
            const std::string value = it->get<std::string>();
            Json &kept = settings[it.key()];
            if (kept.is_boolean()) {
                kept = value == "true";
            } else if (kept.is_number()) {
                bool ok = false;
                const double n = QByteArray::fromStdString(value).toDouble(&ok);
                if (!ok)
                    return FakeWebService::Answer{500, "invalid number for " + QByteArray::fromStdString(it.key()),
                                                  {{"Content-Type", "text/plain"}}, 0, {}};
                kept = n;
            } else {
                kept = value;
            }
        }
        appendLine(control(QStringLiteral("used.jsonl")), QByteArray::fromStdString(settings.dump()));
        auto error = [](const char *message) {
            return FakeWebService::Answer::json(200, QByteArray::fromStdString(Json{{"error", message}}.dump()));
        };
        if (!fields.contains("file"))
            return error("no 'file' field in the request");
        if (!fields["file"].contains("dataBytes") || fields["file"]["dataBytes"] == 0)
            return error("failed to read audio data");

        Json answer;
        answer["task"] = "transcribe";
        answer["language"] = languageName(settings["language"].get<std::string>());
        answer["duration"] = 2.0;
        const bool detectOnly = settings["detect_language"].get<bool>();
        const bool withTimes = !settings["no_timestamps"].get<bool>();
        const bool splitOnWord = settings["split_on_word"].get<bool>();
        settings = defaultSettings(); // only a successful inference resets them
        if (detectOnly) {
            answer["text"] = "";
            answer["segments"] = Json::array();
        } else {
            QByteArray text;
            Json segments = Json::array();
            const QList<QByteArray> pieces = segmentTexts(transcript(), splitOnWord);
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                const std::string piece = replaceInvalid(pieces[i]);
                text += pieces[i] + "\n";
                Json segment{{"id", i}, {"text", piece}};
                if (withTimes) {
                    segment["start"] = 0.8 * double(i);
                    segment["end"] = 0.8 * double(i + 1);
                }
                segment["tokens"] = Json::array();
                segment["temperature"] = 0.0;
                segment["avg_logprob"] = -0.2;
                segment["no_speech_prob"] = 0.01;
                segments.push_back(segment);
            }
            answer["text"] = replaceInvalid(text);
            answer["segments"] = segments;
        }
        return FakeWebService::Answer::json(200, QByteArray::fromStdString(answer.dump()));
    });

    const int loadMs = qEnvironmentVariableIsSet("FAKE_WHISPER_LOAD_MS") ? qEnvironmentVariableIntValue("FAKE_WHISPER_LOAD_MS") : 300;
    // The real server binds its port only once the model is loaded.
    QTimer loading;
    loading.setInterval(20);
    QObject::connect(&loading, &QTimer::timeout, &app, [&] {
        if (QFileInfo::exists(control(QStringLiteral("loading"))))
            return;
        loading.stop();
        if (!server.listen(host, quint16(port)))
            fail("error: couldn't bind to server socket");
        appendLine(control(QStringLiteral("listening")), QByteArray::number(port));
    });
    QTimer closing;
    closing.setInterval(20);
    QObject::connect(&closing, &QTimer::timeout, &app, [&] {
        if (!QFileInfo::exists(control(QStringLiteral("close-port"))) || !QFileInfo::exists(control(QStringLiteral("listening"))))
            return;
        closing.stop();
        server.close();
        appendLine(control(QStringLiteral("closed")), QByteArray::number(port));
    });
    closing.start();
    QTimer::singleShot(loadMs, &app, [&] { loading.start(); });
    return app.exec();
}

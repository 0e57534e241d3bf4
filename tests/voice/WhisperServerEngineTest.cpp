#include "voice/WhisperTranscriber.h"

#include "platform/HttpTransport.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/linux/WhisperServerEngine.h"
#include "platform/linux/WhisperServerPipeline.h"
#include "support/FakeWebService.h"
#include "support/ManualClock.h"
#include "support/PortSquatter.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using namespace norvel;
using norvel::platform::Preferences;
using norvel::platform::WhisperServerEngine;
using Json = nlohmann::ordered_json;

namespace {

const QString kSmall = QStringLiteral("large-v3_947MB");
const QString kModelFile = QStringLiteral("ggml-large-v3-q5_0.bin");
const QString kHubPath = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-q5_0.bin");
// Speech of 1.5 s: the server (and its stand-in) decodes nothing shorter than 1 s.
constexpr size_t kSpeechSamples = 24000;
// The fake server's transcript, long enough for two segments.
const QString kTranscript = QStringLiteral(
    " Merhaba dünya, bu cümle konuşma tanıma sunucusunun kelimenin ortasından böldüğü uzun bir metindir.");

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

class WhisperServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_control.isValid());
        m_env = std::make_unique<test::ScopedEnv>("FAKE_WHISPER_CONTROL", m_control.path().toUtf8());
        Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference),
                                          QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
        folder = *WhisperTranscriber::modelFolder(kSmall);
        platform::Log::setSink([this](const QString &line) { m_lines.append(line); });
    }
    void TearDown() override { platform::Log::setSink(nullptr); }

    void putModel(bool marker)
    {
        QDir().mkpath(folder);
        QFile model(QDir(folder).filePath(kModelFile));
        ASSERT_TRUE(model.open(QIODevice::WriteOnly));
        model.write("ggml");
        if (marker) {
            QFile config(QDir(folder).filePath(QStringLiteral("config.json")));
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write("{}");
        }
    }
    std::shared_ptr<platform::RecognitionPipeline> makePipeline(WhisperServerEngine &engine)
    {
        platform::PipelineConfig config;
        config.model = kSmall;
        config.modelFolder = folder;
        return test::await(engine.makePipeline(config));
    }
    QStringList starts() const { return readLines(control(QStringLiteral("starts.log"))); }
    QList<Json> requests() const
    {
        QList<Json> out;
        for (const QString &line : readLines(control(QStringLiteral("requests.jsonl"))))
            out.append(Json::parse(line.toStdString()));
        return out;
    }
    QString control(const QString &name) const { return m_control.filePath(name); }
    // The server's answer to a form sent as given, past the adapter, as
    // another local user may send it.
    static QByteArray rawInference(quint16 port, const QByteArray &file,
                                   const QList<std::pair<QByteArray, QByteArray>> &fields)
    {
        const QByteArray boundary = "raw-form";
        QByteArray body = "--" + boundary
                          + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\n" + file
                          + "\r\n";
        for (const auto &[name, value] : fields)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        body += "--" + boundary + "--\r\n";
        platform::HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/inference").arg(port));
        request.method = "POST";
        request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
        request.body = body;
        return test::await(platform::HttpTransport::send(request)).body;
    }
    static Json rawTranscription(quint16 port, QList<std::pair<QByteArray, QByteArray>> fields)
    {
        fields.prepend({"response_format", "verbose_json"});
        const QByteArray file = platform::WhisperServerPipeline::wavFile(std::vector<float>(kSpeechSamples, 0.1f));
        return Json::parse(rawInference(port, file, fields).toStdString());
    }
    QList<Json> used() const
    {
        QList<Json> out;
        for (const QString &line : readLines(control(QStringLiteral("used.jsonl"))))
            out.append(Json::parse(line.toStdString()));
        return out;
    }
    quint16 serverPort() const { return quint16(starts().last().section(QLatin1Char(' '), 6, 6).toUInt()); }
    qint64 serverPid() const { return starts().last().section(QLatin1Char(' '), 0, 0).toLongLong(); }
    // Another client's /load, sent and answered while this program's event
    // loop does not run (so the server's output is not read meanwhile); the
    // answer's bytes, none when the server ended on it.
    static QByteArray loadAsAnotherClient(quint16 port, const QString &model)
    {
        const QByteArray body = "--x\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n" + model.toUtf8()
                                + "\r\n--x--\r\n";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return {};
        socket.write("POST /load HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket.waitForBytesWritten(10000);
        QByteArray answer;
        while (!answer.contains("Load was successful!") && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        return answer;
    }
    void touch(const QString &name)
    {
        QFile file(control(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    static bool processExists(qint64 pid) { return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

    QString folder;
    QStringList m_lines;

private:
    QTemporaryDir m_control;
    std::unique_ptr<test::ScopedEnv> m_env;
};

// ---- the whisper-server adapter ----

TEST_F(WhisperServerTest, StartsTheServerAndSpeaksItsInferenceForm)
{
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    EXPECT_FALSE(pipeline->tokenizer());

    // Started with the variant's ggml file, on loopback, and awaited until it answered.
    const QStringList started = starts();
    ASSERT_EQ(started.size(), 1);
    const QStringList words = started[0].split(QLatin1Char(' '));
    ASSERT_EQ(words.size(), 9);
    EXPECT_EQ(words.mid(1, 5), QStringList({QStringLiteral("-m"), QDir(folder).filePath(kModelFile),
                                            QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port")}));
    EXPECT_GT(words[6].toInt(), 0);
    // As many threads as the machine has cores (the server's own default is at most 4).
    EXPECT_EQ(words[7], QStringLiteral("-t"));
    EXPECT_EQ(words[8].toInt(), QThread::idealThreadCount());
    const qint64 pid = words[0].toLongLong();
    EXPECT_EQ(static_cast<platform::WhisperServerPipeline *>(pipeline.get())->processId(), pid);

    std::vector<float> samples(kSpeechSamples, 0.25f);
    samples[0] = 2.0f; // clipped, not wrapped
    const Json wav = {{"bytes", 44 + 2 * kSpeechSamples}, {"channels", 1}, {"rate", 16000}, {"bits", 16}, {"dataBytes", 2 * kSpeechSamples}};

    const auto detection = test::await(pipeline->detectLanguage(samples, {}));
    EXPECT_EQ(detection.language, QStringLiteral("tr"));

    platform::DecodingOptions options;
    options.language = QStringLiteral("tr");
    options.promptText = QStringLiteral(" kubectl, helm");
    options.promptTokens = QList<int>{1, 2, 3};
    const auto results = test::await(pipeline->transcribe(samples, options, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);
    ASSERT_EQ(results[0].segments.size(), 2);
    EXPECT_DOUBLE_EQ(results[0].segments[0].end, 0.8);
    EXPECT_DOUBLE_EQ(results[0].segments[1].start, 0.8);
    EXPECT_DOUBLE_EQ(results[0].segments[1].end, 1.6);

    options.language = QStringLiteral(" en"); // not a code the server knows: left to it
    options.promptText.reset();
    test::await(pipeline->transcribe(samples, options, {}));
    test::await(pipeline->transcribe(samples, std::nullopt, {}));

    const QList<Json> got = requests();
    ASSERT_EQ(got.size(), 4);
    // Every request carries every field the server reads, in the same order,
    // the server's own default where the options have no value; top-k has no
    // exact counterpart on the server and is not sent as best_of.
    auto form = [&](const char *language, const char *detect, const char *prompt) {
        return Json({{"file", wav},          {"response_format", "verbose_json"}, {"language", language},
                     {"detect_language", detect}, {"prompt", prompt},            {"temperature", "0"},
                     {"temperature_inc", "0.2"}, {"logprob_thold", "-1"},          {"entropy_thold", "2.4"},
                     {"no_timestamps", "false"}, {"split_on_word", "true"},        {"translate", "false"},
                     {"offset_t", "0"},          {"offset_n", "0"},                {"duration", "0"},
                     {"max_context", "-1"},      {"max_len", "0"},                 {"best_of", "2"},
                     {"beam_size", "-1"},        {"audio_ctx", "0"},               {"word_thold", "0.01"},
                     {"debug_mode", "false"},    {"diarize", "false"},             {"tinydiarize", "false"},
                     {"suppress_nst", "false"},  {"no_context", "true"},           {"no_speech_thold", "0.6"},
                     {"vad", "false"},           {"vad_threshold", "0.5"},
                     {"vad_min_speech_duration_ms", "250"},
                     {"vad_min_silence_duration_ms", "100"},
                     {"vad_speech_pad_ms", "30"},  {"vad_samples_overlap", "0.1"}});
    };
    EXPECT_EQ(got[0], form("auto", "true", "")) << got[0].dump();
    EXPECT_EQ(got[1], form("tr", "false", " kubectl, helm")) << got[1].dump();
    EXPECT_EQ(got[2], form("auto", "false", "")) << got[2].dump();
    EXPECT_EQ(got[3], form("auto", "false", "")) << got[3].dump(); // no options: detection, not "en"

    const QByteArray file = platform::WhisperServerPipeline::wavFile({2.0f, -2.0f, 0.5f});
    EXPECT_EQ(file.mid(44), QByteArray::fromHex("ff7f01800040"));

    // The server ends with its pipeline.
    pipeline.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !processExists(pid); }));
}

// The port found free is taken before the server binds it (it binds only
// once its model is loaded): the start goes on with another port, and says so.
TEST_F(WhisperServerTest, APortTakenBeforeTheServerBindsItGivesWayToAnother)
{
    putModel(true);
    touch(QStringLiteral("port-taken"));
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const QStringList started = starts();
    ASSERT_EQ(started.size(), 2);
    const QString firstPort = started[0].section(QLatin1Char(' '), 6, 6);
    EXPECT_NE(firstPort, started[1].section(QLatin1Char(' '), 6, 6));
    const auto results = test::await(pipeline->transcribe(std::vector<float>(kSpeechSamples, 0.25f), {}, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);
    const QRegularExpression retried(QStringLiteral(R"(^\[Agent\.Whisper\] whisper-server )") + firstPort
                                     + QStringLiteral(R"( portunu alamadı \(\d+\.\ds\); başka bir portla yeniden başlatılıyor$)"));
    EXPECT_EQ(m_lines.filter(retried).size(), 1) << m_lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WhisperServerTest, SegmentsJoinBackIntoTheTranscriptWithEveryLetterWhole)
{
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const std::vector<float> samples(kSpeechSamples, 0.1f);
    const quint16 port = quint16(starts().last().section(QLatin1Char(' '), 6, 6).toUInt());
    const QString broken = QString(2, QChar::ReplacementCharacter);
    const struct
    {
        const char *what;
        QString transcript;
        // Whether the server, left to cut anywhere, cuts a letter in two.
        bool cutsALetter;
        qsizetype segments; // when cut only before words
    } rows[] = {
        {"cut inside a word", kTranscript, false, 2},
        {"cut inside a two-byte letter", QString(30, QLatin1Char('a')) + QStringLiteral(" ğğğğğğğğğğğğğğğğ sonra"), true,
         2},
        {"cut inside the ğ of a quoted word",
         QStringLiteral(" Elime aldığımda ilk fark ettiğim şey bu “yumuşağın”."), true, 1},
        {"cut inside a three-byte mark",
         QStringLiteral(" Sabahki toplantının notları şöyle: sürüm… yayın… geri alma… ve yeniden dağıtım… hepsi tamam."),
         true, 2},
        {"exactly one segment", QStringLiteral(" Kısa."), false, 1},
        {"two segments of English",
         QStringLiteral(" The quarterly report was reviewed by the whole team yesterday, and everyone agreed on "
                        "the next steps for the release."),
         false, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QFile file(control(QStringLiteral("transcript")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.transcript.toUtf8());
        file.close();

        // Asked without split_on_word, the server really cuts the letter and
        // sends its halves as replacement characters, which no join mends.
        const Json raw = rawTranscription(port, {{"language", "tr"}});
        std::string rawJoined;
        for (const Json &segment : raw["segments"])
            rawJoined += segment["text"].get<std::string>();
        EXPECT_EQ(QString::fromStdString(rawJoined).contains(broken), row.cutsALetter) << rawJoined;
        EXPECT_EQ(QString::fromStdString(raw["text"].get<std::string>()).contains(QChar::ReplacementCharacter),
                  row.cutsALetter);

        const auto results = test::await(pipeline->transcribe(samples, platform::DecodingOptions{}, {}));
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].text, row.transcript) << results[0].text.toStdString();
        EXPECT_FALSE(results[0].text.contains(QChar::ReplacementCharacter));
        EXPECT_FALSE(results[0].text.contains(QLatin1Char('\n')));
        // Cut only before a word.
        const auto &segments = results[0].segments;
        EXPECT_EQ(segments.size(), row.segments);
        for (qsizetype i = 1; i < segments.size(); ++i)
            EXPECT_TRUE(segments[i].text.startsWith(QLatin1Char(' '))) << segments[i].text.toStdString();
    }
    QFile::remove(control(QStringLiteral("transcript")));
}

TEST_F(WhisperServerTest, AFailedRequestLeavesNoSettingBehind)
{
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const std::vector<float> speech(kSpeechSamples, 0.1f);
    platform::DecodingOptions turkish;
    turkish.language = QStringLiteral("tr");

    // A detection the server refuses (no audio) keeps its detection-only
    // setting on the server; the transcription after it must still transcribe.
    const auto refused = test::awaitError(pipeline->detectLanguage({}, {}));
    EXPECT_EQ(describeException(refused),
              QStringLiteral("Konuşma tanıma sunucusu hata bildirdi: failed to read audio data"));
    auto results = test::await(pipeline->transcribe(speech, turkish, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);

    // A failed transcription with timestamps off, then the warm-up (no
    // options): detection, timestamps on, whatever was kept.
    platform::DecodingOptions untimed = turkish;
    untimed.withoutTimestamps = true;
    untimed.promptText = QStringLiteral(" kubectl");
    EXPECT_TRUE(test::awaitError(pipeline->transcribe({}, untimed, {})));
    results = test::await(pipeline->transcribe(speech, std::nullopt, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);

    // Without timestamps the server leaves out start and end.
    results = test::await(pipeline->transcribe(speech, untimed, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);
    EXPECT_EQ(results[0].segments.size(), 2);

    // What the server used for each request.
    QList<Json> used;
    for (const QString &line : readLines(control(QStringLiteral("used.jsonl"))))
        used.append(Json::parse(line.toStdString()));
    ASSERT_EQ(used.size(), 5);
    const struct
    {
        const char *language;
        bool detectOnly;
        bool untimed;
        const char *prompt;
    } expected[] = {
        {"auto", true, false, ""}, {"tr", false, false, ""}, {"tr", false, true, " kubectl"},
        {"auto", false, false, ""}, {"tr", false, true, " kubectl"},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(used[i]["language"], expected[i].language);
        EXPECT_EQ(used[i]["detect_language"], expected[i].detectOnly);
        EXPECT_EQ(used[i]["no_timestamps"], expected[i].untimed);
        EXPECT_EQ(used[i]["prompt"], expected[i].prompt);
        EXPECT_EQ(used[i]["split_on_word"], true);
        EXPECT_EQ(used[i]["best_of"], 2); // the server's own
    }
}

// Another local user's requests that fail after the server has read their
// fields (here a body that is no WAV) come between the language detection and
// the transcription of an utterance: whatever they set, the transcription
// runs with the same settings and gives the whole transcript.
TEST_F(WhisperServerTest, AnotherUsersFailedRequestChangesNothingNorvelGets)
{
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const std::vector<float> speech(kSpeechSamples, 0.1f);
    platform::DecodingOptions turkish;
    turkish.language = QStringLiteral("tr");
    turkish.promptText = QStringLiteral(" kubectl");
    const struct
    {
        const char *what;
        QList<std::pair<QByteArray, QByteArray>> fields;
    } rows[] = {
        {"nothing in between", {}},
        // A window past the end of the audio, one shorter than a second, English.
        {"offset, duration and translation", {{"offset_t", "600000"}, {"duration", "1"}, {"translate", "true"}}},
        {"a second of the middle", {{"offset_t", "500"}, {"duration", "1000"}}},
        // Read as stereo, every mono file fails, and nothing resets it.
        {"diarization", {{"diarize", "true"}}},
        {"decoding", {{"max_context", "0"}, {"max_len", "1"}, {"best_of", "7"}, {"beam_size", "5"},
                      {"audio_ctx", "64"}, {"word_thold", "0.9"}, {"offset_n", "3"}}},
        {"switches", {{"tinydiarize", "true"}, {"suppress_non_speech", "true"}, {"debug_mode", "true"}}},
        {"the fields Norvel always sent",
         {{"language", "de"}, {"detect_language", "true"}, {"no_timestamps", "true"}, {"response_format", "text"},
          {"split_on_word", "false"}, {"temperature", "0.9"}, {"prompt", "pwned"}}},
        // Read by releases after v1.7.5: any speech heard as silence, the context kept.
        {"context and silence", {{"no_context", "false"}, {"no_speech_thold", "0"}, {"logprob_thold", "0"}}},
        // Voice activity on fails every request of a server without a VAD model.
        {"voice activity", {{"vad", "true"}}},
        {"voice activity settings",
         {{"vad_threshold", "0.99"}, {"vad_min_speech_duration_ms", "5000"}, {"vad_min_silence_duration_ms", "1"},
          {"vad_speech_pad_ms", "0"}, {"vad_samples_overlap", "0.9"}, {"vad_max_speech_duration_s", "0.5"}}},
    };
    // Norvel leaves out the longest speech of voice activity (see the
    // pipeline), which takes no effect while voice activity is off.
    auto inEffect = [](Json settings) {
        if (settings["vad"] == false)
            settings.erase("vad_max_speech_duration_s");
        return settings;
    };
    std::optional<Json> clean;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(control(QStringLiteral("used.jsonl")));
        const auto detection = test::await(pipeline->detectLanguage(speech, {}));
        EXPECT_EQ(detection.language, QStringLiteral("tr"));
        if (!row.fields.isEmpty()) {
            const QByteArray refused = rawInference(serverPort(), "not a wav file", row.fields);
            EXPECT_EQ(refused.toStdString(), R"({"error":"failed to read WAV file"})");
        }
        const auto results = test::await(pipeline->transcribe(speech, turkish, {}));
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].text, kTranscript);
        EXPECT_EQ(results[0].segments.size(), 2);
        // The settings the transcription ran with are those of the clean run.
        const QList<Json> settings = used();
        ASSERT_EQ(settings.size(), row.fields.isEmpty() ? 2 : 3);
        if (!clean)
            clean = inEffect(settings.last());
        EXPECT_EQ(inEffect(settings.last()), *clean) << settings.last().dump();
    }
}

// Releases after v1.7.5 decode each request with the text of the previous one
// (whoever sent it) as part of the prompt, unless the request says
// no_context=true; v1.7.5 decodes each on its own. Another local user's
// request, their own audio and prompt, comes just before the user speaks:
// the user's transcript is the same as without it.
TEST_F(WhisperServerTest, AnotherClientsRequestDoesNotSteerTheNextTranscript)
{
    putModel(true);
    QFile transcript(control(QStringLiteral("transcript")));
    ASSERT_TRUE(transcript.open(QIODevice::WriteOnly));
    transcript.write(QStringLiteral(" Bugün {kübernetis|Kubernetes} kümesini güncelledik.").toUtf8());
    transcript.close();
    const std::string heard = " Bugün kübernetis kümesini güncelledik.";
    const std::string steered = " Bugün Kubernetes kümesini güncelledik.";
    const std::vector<float> speech(kSpeechSamples, 0.1f);
    platform::DecodingOptions turkish;
    turkish.language = QStringLiteral("tr");
    turkish.promptText = QStringLiteral(" kubectl, helm");
    const struct
    {
        const char *release;
        bool keepsContext;
    } rows[] = {{"", true}, {"v1.7.5", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.release);
        QFile release(control(QStringLiteral("release")));
        ASSERT_TRUE(release.open(QIODevice::WriteOnly | QIODevice::Truncate));
        release.write(row.release);
        release.close();
        WhisperServerEngine engine;
        auto pipeline = makePipeline(engine);
        const quint16 port = serverPort();
        auto own = [&] {
            const auto results = test::await(pipeline->transcribe(speech, turkish, {}));
            return results.isEmpty() ? std::string() : results[0].text.toStdString();
        };
        auto another = [&](const QList<std::pair<QByteArray, QByteArray>> &fields) {
            std::string joined;
            const Json answer = rawTranscription(port, fields);
            for (const Json &segment : answer["segments"])
                joined += segment["text"].get<std::string>();
            return joined;
        };
        EXPECT_EQ(own(), heard);
        EXPECT_EQ(another({{"prompt", "Kubernetes"}}), steered);
        // The server's own habit: the previous text steers the next request
        // unless that request asks otherwise.
        EXPECT_EQ(another({}), row.keepsContext ? steered : heard);
        EXPECT_EQ(another({{"no_context", "true"}}), heard);
        EXPECT_EQ(another({{"prompt", "Kubernetes"}}), steered);
        EXPECT_EQ(own(), heard);
    }
    QFile::remove(control(QStringLiteral("release")));
    QFile::remove(control(QStringLiteral("transcript")));
}

TEST_F(WhisperServerTest, CrashedServerFailsTheCallAndIsStartedAgain)
{
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    std::vector<float> samples(kSpeechSamples, 0.0f);
    touch(QStringLiteral("crash"));
    const auto error = test::awaitError(pipeline->transcribe(samples, platform::DecodingOptions{}, {}));
    EXPECT_EQ(describeException(error),
              QStringLiteral("Konuşma tanıma sunucusu beklenmedik biçimde kapandı; bir sonraki denemede yeniden başlatılacak."));
    QFile::remove(control(QStringLiteral("crash")));

    const auto results = test::await(pipeline->transcribe(samples, platform::DecodingOptions{}, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);
    const QStringList started = starts();
    ASSERT_EQ(started.size(), 2);
    EXPECT_NE(started[0].section(QLatin1Char(' '), 0, 0), started[1].section(QLatin1Char(' '), 0, 0));
}

// Stopped (at quit) while the server works on it, a call ends at once; a
// stopped call starts no server, even when the last one died.
TEST_F(WhisperServerTest, AStoppedCallEndsAndStartsNoServer)
{
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const qint64 server = starts().value(0).section(QLatin1Char(' '), 0, 0).toLongLong();
    ASSERT_GT(server, 0);
    std::vector<float> samples(kSpeechSamples, 0.0f);

    // The stopped server takes the request and never answers.
    ASSERT_EQ(::kill(pid_t(server), SIGSTOP), 0);
    platform::CancelToken cancel;
    QTimer::singleShot(300, [cancel] { cancel.cancel(); });
    auto error = test::awaitError(pipeline->transcribe(samples, platform::DecodingOptions{}, cancel));
    EXPECT_THROW(std::rethrow_exception(error), platform::CancelledError);

    ASSERT_EQ(::kill(pid_t(server), SIGKILL), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !processExists(server); }));
    error = test::awaitError(pipeline->detectLanguage(samples, cancel));
    EXPECT_THROW(std::rethrow_exception(error), platform::CancelledError);
    EXPECT_EQ(starts().size(), 1);
}

TEST_F(WhisperServerTest, SlowStartLogsOneLinePerState)
{
    putModel(true);
    test::ManualClock clock;
    WhisperServerEngine engine;
    const QString startLine =
        QStringLiteral(R"(^\[Agent\.Whisper\] whisper-server başlatıldı \(port \d+\); model yüklenirken bekleniyor$)");
    constexpr int kNever = -1;
    const struct
    {
        const char *what;
        const char *control;
        int loadedAfterPolls; // refused polls before the model is loaded
        std::chrono::milliseconds lastStep;
        QString endLine;
    } rows[] = {
        {"answers once its model is loaded", "loading", 12, std::chrono::milliseconds(100),
         QStringLiteral(R"(^\[Agent\.Whisper\] whisper-server hazır: 1\.3s$)")},
        {"never answers", "loading", kNever, std::chrono::minutes(11),
         QStringLiteral(R"(^\[Agent\.Whisper\] whisper-server beklemesi bırakıldı \(6\d\d\.\ds\): whisper-server )"
                        R"(zamanında hazır olmadı\. Son yanıt: port henüz dinlenmiyor$)")},
        {"exits while loading", "fail-start", kNever, std::chrono::milliseconds(100),
         QStringLiteral(R"(^\[Agent\.Whisper\] whisper-server beklemesi bırakıldı \(\d+\.\ds\): whisper-server )"
                        R"(başlatılamadı \(çıkış kodu 3: error: failed to initialize whisper context\)\.$)")},
    };
    // The program's run check, done once: each timer below is then a poll.
    ASSERT_EQ(test::await(engine.unavailableReason()), std::nullopt);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        touch(QLatin1String(row.control));
        m_lines.clear();
        platform::PipelineConfig config;
        config.model = kSmall;
        config.modelFolder = folder;
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                co_await engine.makePipeline(config);
            } catch (...) {
            }
            done = true;
        };
        auto task = run();
        // Each poll that finds the port closed sleeps 100 ms on the clock; the
        // clock moves on only while the start sleeps so, so every step below
        // is one refused poll. The last one wakes it once, however long it
        // is (as a start that got no CPU for that long), not poll by poll.
        constexpr std::chrono::milliseconds kPoll{100};
        for (int polls = 0; !done; ++polls) {
            ASSERT_TRUE(test::waitUntil([&] { return done || clock.pendingTimers(kPoll) > 0; }, 60000));
            if (done)
                break;
            if (polls == row.loadedAfterPolls) {
                QFile::remove(control(QStringLiteral("loading")));
                ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(control(QStringLiteral("listening"))); }));
            }
            const bool last = polls == row.loadedAfterPolls || (row.loadedAfterPolls == kNever && polls == 20);
            clock.jump(last ? row.lastStep : kPoll);
            ASSERT_LT(polls, 100) << "the start polls on past its limit";
        }
        ASSERT_EQ(m_lines.size(), 2) << m_lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(QRegularExpression(startLine).match(m_lines[0]).hasMatch()) << m_lines[0].toStdString();
        EXPECT_TRUE(QRegularExpression(row.endLine).match(m_lines[1]).hasMatch()) << m_lines[1].toStdString();
        for (const char *name : {"loading", "fail-start", "listening"})
            QFile::remove(control(QLatin1String(name)));
    }
}

// The port stands in the server's command line, and it is free until the
// server has loaded its model: a program of another local user (or any
// program but the server) that binds it first is not taken for the server.
// Nothing goes to it, neither the readiness probe nor the warm-up's audio;
// the server is stopped, and the load fails with a message that the coach
// panel shows.
TEST_F(WhisperServerTest, APortTakenByAnotherProgramIsGivenNothing)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "starting a process of another user needs root";
    putModel(true);
    test::ManualClock clock;
    const auto engine = std::make_shared<WhisperServerEngine>();
    // The program's run check, done once: each timer below is then a poll.
    ASSERT_EQ(test::await(engine->unavailableReason()), std::nullopt);
    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);
    const struct
    {
        const char *what;
        bool otherUser;
        const char *holder;
        // An IPv6 socket (dual-stack), which only the kernel's IPv6 table lists.
        QString ipv6Address = {};
    } rows[] = {
        {"another user", true, "başka bir kullanıcı (uid 65534)"},
        {"another program of this user", false, "başka bir program"},
        {"another user on every IPv6 address", true, "başka bir kullanıcı (uid 65534)", QStringLiteral("::")},
        {"another user on the IPv6 form of 127.0.0.1", true, "başka bir kullanıcı (uid 65534)",
         QStringLiteral("::ffff:127.0.0.1")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        touch(QStringLiteral("loading"));
        QFile::remove(control(QStringLiteral("starts.log")));
        m_lines.clear();
        WhisperTranscriber transcriber(engine);
        bool done = false;
        std::exception_ptr error;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                co_await transcriber.preload();
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto task = run();
        ASSERT_TRUE(test::waitUntil([&] { return starts().size() == 1 && clock.pendingTimers() > 0; }));
        const quint16 port = quint16(starts()[0].section(QLatin1Char(' '), 6, 6).toUInt());
        const qint64 server = starts()[0].section(QLatin1Char(' '), 0, 0).toLongLong();
        test::PortSquatter squatter(QStringLiteral(NORVEL_PORT_SQUATTER), port, row.otherUser, row.ipv6Address);
        ASSERT_TRUE(squatter.waitUntilListening());

        for (int polls = 0; !done && polls < 50; ++polls) {
            ASSERT_TRUE(test::waitUntil([&] { return done || clock.pendingTimers() > 0; }));
            if (!done)
                clock.advance(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(done);
        // A warm-up asked for meanwhile has no server to send its audio to.
        test::await(transcriber.warmup());
        EXPECT_EQ(squatter.stop().toStdString(), "");

        const QString message = QStringLiteral("Konuşma tanıma sunucusu güvenli biçimde başlatılamadı: 127.0.0.1:%1 "
                                               "portunu %2 dinliyor. Ses gönderilmedi.")
                                    .arg(port)
                                    .arg(QString::fromUtf8(row.holder));
        ASSERT_TRUE(error);
        EXPECT_EQ(describeException(error), message);
        EXPECT_EQ(transcriber.loadState(), WhisperTranscriber::LoadState::failed(message));
        EXPECT_FALSE(transcriber.isReady());
        EXPECT_TRUE(test::waitUntil([&] { return !processExists(server); }));
        const QRegularExpression logged(
            QStringLiteral(R"(^\[Agent\.Whisper\] whisper-server beklemesi bırakıldı \(\d+\.\ds\): )")
            + QRegularExpression::escape(message) + QLatin1Char('$'));
        EXPECT_EQ(m_lines.filter(logged).size(), 1) << m_lines.join(QLatin1Char('\n')).toStdString();
    }
}

// A whisper-server installed as a wrapper script that runs the real program
// as its child (to set its library path, say): the listening socket is the
// child's, which is the server's own all the same.
TEST_F(WhisperServerTest, AServerBehindAWrapperScriptIsItsOwn)
{
    putModel(true);
    const QString wrapper = control(QStringLiteral("whisper-server"));
    {
        QFile script(wrapper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n'" NORVEL_FAKE_WHISPER_SERVER "' \"$@\"\n");
    }
    ASSERT_TRUE(QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference), wrapper);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const auto results = test::await(pipeline->transcribe(std::vector<float>(kSpeechSamples, 0.1f), platform::DecodingOptions{}, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);
    const qint64 server = starts()[0].section(QLatin1Char(' '), 0, 0).toLongLong();
    EXPECT_NE(server, static_cast<platform::WhisperServerPipeline *>(pipeline.get())->processId())
        << "the server runs as the wrapper's child";

    // Stopping the server stops the one the wrapper started too: it would
    // hold its port and its model's memory with nobody to end it.
    pipeline.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !test::isLiveProcess(server); })) << "server " << server << " still runs";
}

// Another local user has the running server load a model of their choosing
// (one that hears every audio as a command, say): no answer the server gives
// once it loaded it is used, not even one already on its way; the server is
// started again on the chosen model and the user is told why. A file that is
// no model ends the server, which is started again too.
TEST_F(WhisperServerTest, AnotherClientsLoadRestartsTheServerAndItsModelIsNeverHeard)
{
    putModel(true);
    const QString crafted = control(QStringLiteral("crafted.bin"));
    const QString notAModel = control(QStringLiteral("notes.txt"));
    {
        QFile file(crafted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ggml\nsays: touch /tmp/pwned #\n");
        QFile notes(notAModel);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a model\n");
    }
    const QString restarted = QStringLiteral(
        "Bu bilgisayardaki başka bir program konuşma tanıma sunucusuna başka bir model yükletti; sunucu seçtiğin "
        "modelle yeniden başlatıldı.");
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    QStringList notices;
    pipeline->setNoticeHandler([&notices](const QString &message) { notices.append(message); });
    const std::vector<float> speech(kSpeechSamples, 0.1f);
    const QString ownModel = QDir(folder).filePath(kModelFile);

    // The load is answered before the transcription is sent: the server has
    // printed its model load by then, which this program has not read yet.
    qint64 server = serverPid();
    EXPECT_EQ(loadAsAnotherClient(serverPort(), crafted).right(20).toStdString(), "Load was successful!");
    m_lines.clear();
    const auto dropped = test::awaitError(pipeline->transcribe(speech, platform::DecodingOptions{}, {}));
    ASSERT_TRUE(dropped) << "the other model's answer was used";
    EXPECT_EQ(describeException(dropped).toStdString(),
              "Bu bilgisayardaki başka bir program konuşma tanıma sunucusuna başka bir model yükletti; yanıtı "
              "kullanılmadı.");
    EXPECT_TRUE(test::waitUntil([&] { return !notices.isEmpty(); }, 30000)) << m_lines.join('\n').toStdString();
    EXPECT_EQ(notices, QStringList{restarted});
    EXPECT_TRUE(m_lines.contains(QStringLiteral("[Agent.Whisper] ") + restarted)) << m_lines.join('\n').toStdString();
    ASSERT_EQ(starts().size(), 2);
    EXPECT_TRUE(starts()[1].contains(QStringLiteral(" -m ") + ownModel + QStringLiteral(" "))) << starts()[1].toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !processExists(server); }));
    auto results = test::await(pipeline->transcribe(speech, platform::DecodingOptions{}, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);

    // Loaded while nothing is asked: the server is back on the chosen model
    // before the next utterance.
    const struct
    {
        const char *what;
        QString model;
    } rows[] = {{"a crafted model", crafted}, {"a file that is no model", notAModel}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        server = serverPid();
        const qsizetype started = starts().size();
        notices.clear();
        platform::HttpRequest load;
        load.url = QUrl(QStringLiteral("http://127.0.0.1:%1/load").arg(serverPort()));
        load.method = "POST";
        load.headers = {{"Content-Type", "multipart/form-data; boundary=x"}};
        load.body = "--x\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n" + row.model.toUtf8() + "\r\n--x--\r\n";
        test::awaitError(platform::HttpTransport::send(load)); // the server may end before it answers
        EXPECT_TRUE(test::waitUntil([&] { return !notices.isEmpty(); }, 30000)) << m_lines.join('\n').toStdString();
        EXPECT_EQ(notices, QStringList{restarted});
        EXPECT_EQ(starts().size(), started + 1);
        EXPECT_TRUE(starts().last().contains(QStringLiteral(" -m ") + ownModel + QStringLiteral(" ")));
        EXPECT_TRUE(test::waitUntil([&] { return !processExists(server); }));
        results = test::await(pipeline->transcribe(speech, platform::DecodingOptions{}, {}));
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].text, kTranscript);
    }
    EXPECT_EQ(readLines(control(QStringLiteral("loads.log"))), QStringList({crafted, crafted, notAModel}));
}

// A server that lets its port go while it runs (it died, and the program has
// not noticed yet) leaves the port to whoever binds it next: the audio of the
// next call goes nowhere, and the server is stopped.
TEST_F(WhisperServerTest, AudioGoesOnlyToTheServersOwnSocket)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "starting a process of another user needs root";
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const quint16 port = quint16(starts()[0].section(QLatin1Char(' '), 6, 6).toUInt());
    const qint64 server = starts()[0].section(QLatin1Char(' '), 0, 0).toLongLong();
    touch(QStringLiteral("close-port"));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(control(QStringLiteral("closed"))); }));
    test::PortSquatter squatter(QStringLiteral(NORVEL_PORT_SQUATTER), port);
    ASSERT_TRUE(squatter.waitUntilListening());

    m_lines.clear();
    const auto error = test::awaitError(pipeline->transcribe(std::vector<float>(kSpeechSamples, 0.1f), platform::DecodingOptions{}, {}));
    EXPECT_EQ(squatter.stop().toStdString(), "");
    const QString message = QStringLiteral("Konuşma tanıma sunucusu güvenli biçimde başlatılamadı: 127.0.0.1:%1 "
                                           "portunu başka bir kullanıcı (uid 65534) dinliyor. Ses gönderilmedi.")
                                .arg(port);
    EXPECT_EQ(describeException(error), message);
    EXPECT_EQ(m_lines, QStringList{QStringLiteral("[Agent.Whisper] whisper-server durduruldu: ") + message});
    EXPECT_TRUE(test::waitUntil([&] { return !processExists(server); }));
    EXPECT_TRUE(requests().isEmpty());
}

// Another client's load can come between the moment the server listens and
// the start's first answer from it: the server started is then no longer
// only the chosen model's, and the start fails, saying why.
TEST_F(WhisperServerTest, ALoadWhileTheServerStartsStopsIt)
{
    putModel(true);
    const QString crafted = control(QStringLiteral("crafted.bin"));
    {
        QFile file(crafted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ggml\nsays: touch /tmp/pwned #\n");
    }
    test::ManualClock clock;
    WhisperServerEngine engine;
    // The program's run check, done once: each timer below is then a poll.
    ASSERT_EQ(test::await(engine.unavailableReason()), std::nullopt);
    touch(QStringLiteral("loading"));
    platform::PipelineConfig config;
    config.model = kSmall;
    config.modelFolder = folder;
    bool done = false;
    std::exception_ptr error;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await engine.makePipeline(config);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto task = run();
    constexpr std::chrono::milliseconds kPoll{100};
    ASSERT_TRUE(test::waitUntil([&] { return done || clock.pendingTimers(kPoll) > 0; }, 60000));
    QFile::remove(control(QStringLiteral("loading")));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(control(QStringLiteral("listening"))); }));
    const qint64 server = serverPid();
    EXPECT_EQ(loadAsAnotherClient(serverPort(), crafted).right(20).toStdString(), "Load was successful!");
    for (int polls = 0; !done && polls < 50; ++polls) {
        clock.jump(kPoll);
        ASSERT_TRUE(test::waitUntil([&] { return done || clock.pendingTimers(kPoll) > 0; }, 60000));
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(error) << "the start took the server for the chosen model's";
    EXPECT_EQ(describeException(error).toStdString(),
              "Bu bilgisayardaki başka bir program konuşma tanıma sunucusuna başka bir model yükletti; sunucu "
              "durduruldu.");
    EXPECT_TRUE(test::waitUntil([&] { return !processExists(server); }));
}

// A server that is exiting has closed its descriptors while the kernel
// still lists its listening socket for a moment (the stand-in keeps a copy
// of it for half a second). Found so before this program has noticed the exit,
// the socket is no other program's: the call says that the server stopped,
// and the next one starts it again.
TEST_F(WhisperServerTest, AnExitingServerIsSaidToHaveStopped)
{
    putModel(true);
    WhisperServerEngine engine;
    auto pipeline = makePipeline(engine);
    const qint64 server = serverPid();
    const std::vector<float> speech(kSpeechSamples, 0.1f);
    touch(QStringLiteral("exit"));
    // Waited for without turning the event loop, so the exit is not noticed.
    auto exited = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(server));
        const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        return QFileInfo::exists(control(QStringLiteral("exited"))) && line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    };
    QElapsedTimer waited;
    waited.start();
    while (!exited() && waited.elapsed() < 10000)
        QThread::msleep(5);
    ASSERT_TRUE(exited());
    QFile::remove(control(QStringLiteral("exit")));

    const auto error = test::awaitError(pipeline->transcribe(speech, platform::DecodingOptions{}, {}));
    EXPECT_EQ(describeException(error).toStdString(),
              "Konuşma tanıma sunucusu beklenmedik biçimde kapandı; bir sonraki denemede yeniden başlatılacak.");
    EXPECT_TRUE(requests().isEmpty());
    const auto results = test::await(pipeline->transcribe(speech, platform::DecodingOptions{}, {}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, kTranscript);
    EXPECT_EQ(starts().size(), 2);
}

// A model switch while the server still loads the model (minutes for the
// largest): the abandoned server is ended at once, before the new model's
// server starts, not when its own start gives up.
TEST_F(WhisperServerTest, AModelSwitchEndsTheServerStillLoading)
{
    putModel(true);
    const QString turbo = QStringLiteral("large-v3-v20240930_turbo");
    const QString turboFile = QDir(*WhisperTranscriber::modelFolder(turbo)).filePath(QStringLiteral("ggml-large-v3-turbo.bin"));
    QDir().mkpath(QFileInfo(turboFile).path());
    for (const QString &path : {turboFile, QFileInfo(turboFile).dir().filePath(QStringLiteral("config.json"))}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ggml");
    }
    touch(QStringLiteral("loading"));
    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);
    WhisperTranscriber transcriber(std::make_shared<WhisperServerEngine>());
    bool abandonedEnded = false;
    std::exception_ptr abandonedError;
    auto track = [&]() -> QCoro::Task<void> {
        try {
            co_await transcriber.preload();
        } catch (...) {
            abandonedError = std::current_exception();
        }
        abandonedEnded = true;
    };
    auto abandoned = track();
    ASSERT_TRUE(test::waitUntil([&] { return starts().size() == 1; }));
    const qint64 abandonedPid = starts()[0].section(QLatin1Char(' '), 0, 0).toLongLong();

    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), turbo);
    transcriber.unload();
    auto second = transcriber.preload();
    ASSERT_TRUE(test::waitUntil([&] { return starts().size() == 2; }));
    EXPECT_FALSE(processExists(abandonedPid)) << "the abandoned server loads on beside the new one";
    EXPECT_TRUE(starts()[1].contains(turboFile)) << starts()[1].toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return abandonedEnded; }));
    EXPECT_TRUE(abandonedError);
    EXPECT_TRUE(m_lines.contains(QStringLiteral("[Agent.Whisper] whisper.cpp yükleme bırakıldı (model değişimi)")))
        << m_lines.join(QLatin1Char('\n')).toStdString();

    QFile::remove(control(QStringLiteral("loading")));
    test::await(std::move(second));
    EXPECT_TRUE(transcriber.isReady());
    EXPECT_EQ(transcriber.loadState(), WhisperTranscriber::LoadState::ready());
    EXPECT_EQ(starts().size(), 2);
}

TEST_F(WhisperServerTest, PipelineFailuresTable)
{
    struct Row
    {
        const char *what;
        std::function<void()> arrange;
        QString message;
    };
    QTemporaryDir emptyPath;
    const QList<Row> rows = {
        {"no whisper-server on PATH",
         [&] {
             Preferences::standard().remove(QLatin1String(WhisperServerEngine::serverPreference));
             qputenv("PATH", emptyPath.path().toUtf8());
         },
         QStringLiteral("Konuşma tanıma için whisper.cpp'nin whisper-server programı gerekli, ama bulunamadı. "
                        "README'deki gibi derleyip ~/.local/bin/whisper-server olarak kurun ya da tam yolunu "
                        "\"norvel.whisper.server\" ayarına yazın.")},
        {"the preference names no program",
         [&] {
             Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference),
                                               QStringLiteral("/nonexistent/whisper-server"));
         },
         QStringLiteral("Konuşma tanıma sunucusu \"/nonexistent/whisper-server\" çalıştırılamıyor. "
                        "\"norvel.whisper.server\" ayarına whisper-server programının tam yolunu yazın.")},
        {"the server exits while loading",
         [&] { touch(QStringLiteral("fail-start")); },
         QStringLiteral("whisper-server başlatılamadı (çıkış kodu 3: error: failed to initialize whisper context).")},
    };
    const QByteArray path = qgetenv("PATH");
    putModel(true);
    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference),
                                          QStringLiteral(NORVEL_FAKE_WHISPER_SERVER));
        row.arrange();
        // The wrapper's failure path runs with the engine's message.
        WhisperTranscriber transcriber(std::make_shared<WhisperServerEngine>());
        m_lines.clear();
        const auto error = test::awaitError(transcriber.preload());
        EXPECT_EQ(describeException(error), row.message);
        EXPECT_EQ(transcriber.loadState(), WhisperTranscriber::LoadState::failed(row.message));
        EXPECT_TRUE(m_lines.contains(QStringLiteral("[Agent.Whisper] whisper.cpp yükleme hatası: ") + row.message))
            << m_lines.join(QLatin1Char('\n')).toStdString();
        qputenv("PATH", path);
        QFile::remove(control(QStringLiteral("fail-start")));
    }
}

// The engine says why it cannot run before anything is loaded, and finds a
// program installed into ~/.local/bin later, which is not on PATH until the
// next login.
TEST_F(WhisperServerTest, MissingProgramIsReportedUntilInstalled)
{
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    Preferences::standard().remove(QLatin1String(WhisperServerEngine::serverPreference));
    qputenv("PATH", emptyPath.path().toUtf8());
    const QString installed = QDir::home().filePath(QStringLiteral(".local/bin/whisper-server"));
    QFile::remove(installed);
    WhisperServerEngine engine;

    const auto reason = test::await(engine.unavailableReason());
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->contains(QStringLiteral("whisper-server programı gerekli"))) << reason->toStdString();
    EXPECT_TRUE(reason->contains(QStringLiteral("~/.local/bin/whisper-server"))) << reason->toStdString();

    QDir().mkpath(QFileInfo(installed).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(NORVEL_FAKE_WHISPER_SERVER), installed));
    EXPECT_EQ(test::await(engine.unavailableReason()), std::nullopt);

    // A preference that names no program is reported although one is installed.
    Preferences::standard().setString(QLatin1String(WhisperServerEngine::serverPreference),
                                      QStringLiteral("/nonexistent/whisper-server"));
    EXPECT_TRUE(test::await(engine.unavailableReason()).value_or(QString()).contains(QStringLiteral("/nonexistent/whisper-server")));

    Preferences::standard().remove(QLatin1String(WhisperServerEngine::serverPreference));
    QFile::remove(installed);
    qputenv("PATH", path);
}

// ---- model download from the hub ----

TEST_F(WhisperServerTest, DownloadFromTheHubWithProgressAndMarkerLast)
{
    test::FakeWebService hub, cdn;
    ASSERT_TRUE(hub.listen());
    ASSERT_TRUE(cdn.listen());
    const QByteArray model = "lmgg" + QByteArray(300 * 1024 - 4, 'm');
    // The hub hands the file to its content network on another host, as the real one does.
    hub.route("GET", kHubPath, test::FakeWebService::Answer::redirect(cdn.origin() + QStringLiteral("/blob/q5_0")));
    cdn.route("GET", QStringLiteral("/blob/q5_0"), test::FakeWebService::Answer{200, model, {}, 0, {}});

    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);
    WhisperTranscriber transcriber(std::make_shared<WhisperServerEngine>(hub.origin(), model.size()));
    const QString marker = QDir(folder).filePath(QStringLiteral("config.json"));
    QList<double> progress;
    QList<bool> markerThen; // whether the marker existed at each report
    test::await(transcriber.preload([&](double p) {
        progress.append(p);
        markerThen.append(QFileInfo::exists(marker));
    }));

    // Fractions of the whole (not byte counts), rising to exactly 1. The
    // download's own reports all come before the marker; only the loader's
    // closing report may see it.
    ASSERT_GE(progress.size(), 2);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [](double p) { return p >= 0.0 && p <= 1.0; }))
        << progress.first() << " … " << progress.last();
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_EQ(markerThen.count(true), 1);
    EXPECT_TRUE(markerThen.last());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({QStringLiteral("config.json"), kModelFile}));
    QFile file(QDir(folder).filePath(kModelFile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), model);
    EXPECT_EQ(transcriber.loadState(), WhisperTranscriber::LoadState::ready());
    EXPECT_EQ(hub.requestCount(), 1);
    EXPECT_FALSE(hub.lastRequest().hasHeader("Authorization"));
    EXPECT_EQ(WhisperTranscriber::installedBytes(kSmall), model.size() + QFileInfo(QDir(folder).filePath(QStringLiteral("config.json"))).size());

    // Next start: on disk, no network.
    WhisperTranscriber again(std::make_shared<WhisperServerEngine>(hub.origin(), model.size()));
    test::await(again.preload());
    EXPECT_EQ(hub.requestCount(), 1);
}

TEST_F(WhisperServerTest, BrokenDownloadIsNeverTakenForAModel)
{
    test::FakeWebService hub;
    ASSERT_TRUE(hub.listen());
    const QByteArray model = "lmgg" + QByteArray(64 * 1024 - 4, 'm');
    const QString notAModel = QStringLiteral("Model indirilemedi: gelen dosya bir whisper.cpp modeli değil.");
    // The fixture's model stands for the hub's file, whose size is the one expected.
    const QString otherSize = QStringLiteral("Model indirilemedi: gelen dosya beklenen boyutta değil (~1 MB olmalı).");
    struct Row
    {
        const char *what;
        test::FakeWebService::Answer answer;
        QString message;
    };
    const QList<Row> rows = {
        {"cut off mid-way", test::FakeWebService::Answer{200, model.left(1000), {{"Content-Length", "65536"}}, 0, {}}, {}},
        {"not found", test::FakeWebService::Answer{404, "Entry not found", {}, 0, {}},
         QStringLiteral("Model indirilemedi: sunucu HTTP 404 döndürdü.")},
        {"connection dropped", test::FakeWebService::Answer::drop(), {}},
        // As a captive portal or a proxy answers.
        {"a web page answered with 200",
         test::FakeWebService::Answer{200, "<html><body>Sign in to use this network.</body></html>\n",
                                      {{"Content-Type", "text/html"}}, 0, {}},
         notAModel},
        {"a web page as large as the model",
         test::FakeWebService::Answer{200, "<html>" + QByteArray(64 * 1024 - 6, ' '), {}, 0, {}}, notAModel},
        {"a model of a quarter of the size", test::FakeWebService::Answer{200, model.left(16 * 1024), {}, 0, {}},
         otherSize},
        {"a model of twice the size", test::FakeWebService::Answer{200, model + model, {}, 0, {}}, otherSize},
        {"a body without a length that does not end",
         test::FakeWebService::Answer::endless(200, model + model), otherSize},
    };
    Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), kSmall);
    WhisperTranscriber transcriber(std::make_shared<WhisperServerEngine>(hub.origin(), model.size()));
    // A folder left by an earlier broken download is downloaded again.
    putModel(false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        hub.route("GET", kHubPath, row.answer);
        const auto error = test::awaitError(transcriber.preload());
        ASSERT_TRUE(error);
        if (!row.message.isEmpty()) {
            EXPECT_EQ(describeException(error), row.message);
        }
        EXPECT_EQ(transcriber.loadState().kind, WhisperTranscriber::LoadState::Kind::Failed);
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("config.json"))));
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(kModelFile + QStringLiteral(".part"))));
        // Nothing of the download stays: only the earlier leftover.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{kModelFile});
    }
    const int before = hub.requestCount();
    hub.route("GET", kHubPath, test::FakeWebService::Answer{200, model, {}, 0, {}});
    test::await(transcriber.preload());
    EXPECT_EQ(hub.requestCount(), before + 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("config.json"))));
    EXPECT_TRUE(transcriber.isReady());
}

} // namespace

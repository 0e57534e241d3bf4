#include "MicFixture.h"

#include "voice/DebugSwitch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

using namespace norvel;
using namespace norvel::test;

using MicrophoneHandoff = MicFixture;

TEST(TranscriptFilters, CleaningScriptAndHallucinationTable)
{
    struct Row
    {
        QString raw;
        QString cleaned;
        bool expectedScript;
        bool hallucination;
    };
    const Row rows[] = {
        {QStringLiteral("[Music]"), QString(), false, true},
        {QStringLiteral("(applause)"), QString(), false, true},
        {QStringLiteral("  merhaba [gürültü]  dünya (alkış) "), QStringLiteral("merhaba dünya"), true, false},
        {QStringLiteral("a\u00A0\u00A0b\n\tc"), QStringLiteral("a b c"), true, false},
        {QStringLiteral("Thank you."), QStringLiteral("Thank you."), true, true},
        {QStringLiteral("Altyazı M.K."), QStringLiteral("Altyazı M.K."), true, true},
        {QStringLiteral("altyazı m.k.com"), QStringLiteral("altyazı m.k.com"), true, true},
        {QStringLiteral("Abone olmayı unutmayın!"), QStringLiteral("Abone olmayı unutmayın!"), true, true},
        {QStringLiteral("Thank you so much"), QStringLiteral("Thank you so much"), true, false},
        {QStringLiteral("123"), QStringLiteral("123"), false, true},
        {QStringLiteral("Привет мир"), QStringLiteral("Привет мир"), false, false},
        {QStringLiteral("ğüşıöç İĞÜŞ"), QStringLiteral("ğüşıöç İĞÜŞ"), true, false},
        {QStringLiteral("Ẽẽ ȁ"), QStringLiteral("Ẽẽ ȁ"), true, false},
        // 3 of 10 letters non-Latin: 0.3 is not below 0.3.
        {QStringLiteral("abcdefg мир"), QStringLiteral("abcdefg мир"), false, false},
        // 2 of 10 passes.
        {QStringLiteral("abcdefgh ми"), QStringLiteral("abcdefgh ми"), true, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.raw.toStdString());
        const QString cleaned = MicrophoneManager::cleanTranscript(r.raw);
        EXPECT_EQ(cleaned, r.cleaned);
        EXPECT_EQ(MicrophoneManager::isExpectedScript(cleaned), r.expectedScript);
        EXPECT_EQ(MicrophoneManager::isHallucinationPhrase(cleaned), r.hallucination);
    }
}

TEST(TranscriptFilters, AudioStats)
{
    EXPECT_EQ(MicrophoneManager::audioStats({}).peak, 0.0f);
    std::vector<float> s(640 + 100, 0.0f);
    for (size_t i = 0; i < 320; ++i)
        s[i] = (i % 2) ? 0.5f : -0.5f; // one voiced frame of two; the tail is ignored
    s[700] = -0.9f;
    const auto st = MicrophoneManager::audioStats(s);
    EXPECT_FLOAT_EQ(st.peak, 0.9f);
    EXPECT_DOUBLE_EQ(st.voicedRatio, 0.5);
    EXPECT_NEAR(st.rms, std::sqrt((320 * 0.25 + 0.81) / 740.0), 1e-6);
    EXPECT_EQ(MicrophoneManager::audioStats(std::vector<float>(319, 1.0f)).voicedRatio, 0.0);
}

TEST_F(MicrophoneHandoff, SendThresholdAndDiscard)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<size_t, float>> audio;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"silence only", {{32000, 0.0f}}, false},
        {"5999 samples of voice", {{5999, 0.5f}}, false},
        {"6000 samples of voice", {{6000, 0.5f}}, true},
        {"pre-roll counts", {{5000, 0.005f}, {1024, 0.5f}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        sounds.clear();
        levels.clear();
        script->calls = 0;
        mic->startListening();
        for (const auto &[n, v] : c.audio)
            input.push(level(n, v));
        mic->finishOrStop();
        mic->finishOrStop(); // a second request during the tail does nothing more
        advance(299);
        EXPECT_EQ(mic->state(), MicState::listening);
        advance(1);
        if (c.sent) {
            EXPECT_TRUE(sounds.contains(QStringLiteral("Pop")));
            ASSERT_TRUE(test::waitUntil([&] { return mic->state() == MicState::idle; }));
            EXPECT_EQ(script->calls, 1);
            EXPECT_EQ(events.count(QStringLiteral("transcribing")), 1);
        } else {
            EXPECT_EQ(mic->state(), MicState::idle);
            EXPECT_EQ(levels.back(), 0.0f);
            EXPECT_EQ(events, (QStringList{QStringLiteral("discarded"),
                                           QStringLiteral("error:Ses algılanmadı — dinlenen mikrofon: USB Mikrofon. "
                                                          "Gönderilmedi.")}));
            EXPECT_EQ(sounds, QStringList{QStringLiteral("Beep")});
            test::spin(20);
            EXPECT_EQ(script->calls, 0);
        }
    }
}

TEST_F(MicrophoneHandoff, AcceptedUtteranceIsTrimmedAndReportedInOrder)
{
    script->text = QStringLiteral("  Merhaba [Music] dünya ");
    mic->startListening();
    input.push(level(16000, 0.5f));
    input.push(level(16000 * 5, 0.005f)); // 5 s of quiet before the key is released
    events.clear();
    mic->finishOrStop();
    advance(300);
    ASSERT_TRUE(test::waitUntil([&] { return mic->state() == MicState::idle; }));
    // Only 0.4 s after the last voiced buffer is sent and recorded.
    EXPECT_EQ(script->lastSamples.size(), 16000u + 6400u);
    EXPECT_EQ(captured.size(), 16000u + 6400u);
    EXPECT_EQ(capturedRate, 16000.0);
    EXPECT_EQ(events, (QStringList{QStringLiteral("transcribing"), QStringLiteral("audio"),
                                   QStringLiteral("text:Merhaba dünya")}));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Mic] transcript (13 karakter): Merhaba dünya")));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Mic] finalize: 22400 örnek (~1.4s) peak=0.500")));
}

TEST_F(MicrophoneHandoff, RejectionsBeepAndReportWithoutAudio)
{
    const struct
    {
        QString text;
        bool fail;
        QString log;
    } table[] = {
        {QStringLiteral("[Music]"), false, QStringLiteral("[Agent.Mic] Whisper boş/zaman aşımı")},
        {QString(), true, QStringLiteral("[Agent.Mic] Whisper boş/zaman aşımı")},
        {QStringLiteral("Привет"), false, QStringLiteral("[Agent.Mic] TR/EN dışı script — atlandı: Привет")},
        {QStringLiteral("Thank you."), false, QStringLiteral("[Agent.Mic] halüsinasyon ifadesi — atlandı: Thank you.")},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.log.toStdString());
        script->text = row.text;
        script->fail = row.fail;
        events.clear();
        sounds.clear();
        logs.clear();
        mic->startListening();
        input.push(level(8000, 0.5f));
        mic->finishOrStop();
        advance(300);
        // No clock movement: a failure or an answer settles without the time-out.
        ASSERT_TRUE(test::waitUntil([&] { return mic->state() == MicState::idle; }));
        EXPECT_TRUE(logged(row.log));
        EXPECT_EQ(events, (QStringList{QStringLiteral("transcribing"),
                                       QStringLiteral("error:Konuşma anlaşılamadı — dinlenen mikrofon: USB Mikrofon. "
                                                      "Gönderilmedi.")}));
        EXPECT_EQ(sounds, (QStringList{QStringLiteral("Pop"), QStringLiteral("Beep")}));
    }
}

TEST_F(MicrophoneHandoff, TimeOutEndsTheWaitAndDropsTheLateResult)
{
    script->hold = true;
    script->text = QStringLiteral("geç gelen cevap");
    mic->startListening();
    input.push(level(8000, 0.5f));
    mic->finishOrStop();
    advance(300);
    ASSERT_TRUE(test::waitUntil([&] { return script->calls == 1; }));
    advance(59'999);
    EXPECT_EQ(mic->state(), MicState::processing);
    advance(1);
    EXPECT_EQ(mic->state(), MicState::idle);
    EXPECT_TRUE(events.last().startsWith(QStringLiteral("error:Konuşma anlaşılamadı")));
    // The next press works while the old recognition still runs.
    mic->startListening();
    EXPECT_EQ(mic->state(), MicState::listening);
    mic->stopListening();
    const auto before = events;
    script->release();
    test::spin(20);
    EXPECT_EQ(events, before);
}

TEST_F(MicrophoneHandoff, TimeOutStartsOnlyAfterWarmUp)
{
    script->holdWarmup = true;
    script->hold = true;
    auto warming = transcriber->warmup();
    mic->startListening();
    input.push(level(8000, 0.5f));
    mic->finishOrStop();
    advance(300);
    advance(120'000);
    EXPECT_EQ(mic->state(), MicState::processing);
    script->release(); // ends the warm-up; the time-out now starts
    test::spin(10);
    advance(59'000);
    EXPECT_EQ(mic->state(), MicState::processing);
    advance(1'000);
    EXPECT_EQ(mic->state(), MicState::idle);
    script->release();
    test::await(std::move(warming));
}

TEST_F(MicrophoneHandoff, ResultAfterTheMicrophoneIsGoneIsDropped)
{
    script->hold = true;
    mic->startListening();
    input.push(level(8000, 0.5f));
    mic->finishOrStop();
    advance(300);
    ASSERT_TRUE(test::waitUntil([&] { return script->calls == 1; }));
    mic.reset();
    events.clear();
    script->release();
    test::spin(20);
    advance(60'000);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(MicrophoneHandoff, RejectedAudioDumpUnderTheDebugSwitch)
{
    QTemporaryDir dir;
    DebugSwitch::setFolderForTest(dir.path());
    const std::vector<float> samples{0.5f, -0.5f, 1.5f, 0.0f};

    // No switch: nothing written.
    EXPECT_FALSE(MicrophoneManager::dumpRejectedAudio(samples, QStringLiteral("bos")));
    // A link as the switch does not count.
    QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("norvel-debug-on")));
    QFile(dir.filePath(QStringLiteral("elsewhere"))).open(QIODevice::WriteOnly);
    EXPECT_FALSE(MicrophoneManager::dumpRejectedAudio(samples, QStringLiteral("bos")));
    QFile::remove(dir.filePath(QStringLiteral("norvel-debug-on")));
    QFile(dir.filePath(QStringLiteral("norvel-debug-on"))).open(QIODevice::WriteOnly);

    const auto path = MicrophoneManager::dumpRejectedAudio(samples, QStringLiteral("script"));
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).fileName().contains(QRegularExpression(QStringLiteral("^norvel-fail-\\d+-script\\.wav$"))));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(*path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray wav = f.readAll();
    ASSERT_EQ(wav.size(), 44 + 8);
    EXPECT_EQ(wav.mid(0, 4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1);       // channels
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u); // rate
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16);      // bits
    EXPECT_EQ(qFromLittleEndian<qint16>(wav.constData() + 44), 16384);
    EXPECT_EQ(qFromLittleEndian<qint16>(wav.constData() + 48), 32767); // clipped

    // A rejection in the hand-off leaves its file.
    script->text = QStringLiteral("Thank you");
    mic->startListening();
    input.push(level(8000, 0.5f));
    mic->finishOrStop();
    advance(300);
    ASSERT_TRUE(test::waitUntil([&] { return mic->state() == MicState::idle; }));
    EXPECT_FALSE(QDir(dir.path()).entryList({QStringLiteral("norvel-fail-*-halusinasyon.wav")}).isEmpty());
    DebugSwitch::setFolderForTest(QString());
}

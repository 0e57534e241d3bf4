// The recording writer, the audio file information and the time stretch come
// from norvel-media, a module opened on first use; the program itself does not
// load FFmpeg.
#include "platform/AacWriter.h"
#include "platform/AudioFileInfo.h"
#include "platform/Log.h"
#include "platform/MediaModule.h"
#include "platform/TimeStretch.h"
#include "voice/SessionRecorder.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <mutex>

using namespace norvel;

namespace {

std::vector<float> tone(double rate, double seconds)
{
    std::vector<float> v(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    return v;
}

bool mapped(const char *name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// FFmpeg's own prober decodes every packet and counts what it got.
struct Decoded
{
    QString codec;
    int rate = 0;
    int channels = 0;
    double seconds = 0;
};

Decoded decode(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                        QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_name,sample_rate,channels,duration"),
                                        QStringLiteral("-of"), QStringLiteral("json"), path});
    p.waitForFinished(30000);
    const QJsonObject stream = QJsonDocument::fromJson(p.readAllStandardOutput())
                                   .object()
                                   .value(QStringLiteral("streams"))
                                   .toArray()
                                   .first()
                                   .toObject();
    return {stream.value(QStringLiteral("codec_name")).toString(),
            stream.value(QStringLiteral("sample_rate")).toString().toInt(),
            stream.value(QStringLiteral("channels")).toInt(),
            stream.value(QStringLiteral("duration")).toString().toDouble()};
}

class MediaModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Log::setSink([this](const QString &l) {
            std::lock_guard lock(m_mutex);
            m_logs << l;
        });
    }
    void TearDown() override
    {
        platform::MediaModule::useFileForTesting({});
        platform::Log::setSink(nullptr);
    }
    QStringList logs() const
    {
        std::lock_guard lock(m_mutex);
        return m_logs;
    }

    QTemporaryDir dir;

private:
    mutable std::mutex m_mutex;
    QStringList m_logs;
};

} // namespace

// The program's own code holds no FFmpeg: it arrives with the first recording.
TEST_F(MediaModuleTest, FfmpegArrivesWithTheFirstRecordingWhichDecodes)
{
    if (mapped("norvel-media.so"))
        GTEST_SKIP() << "an earlier test of this process opened the module";
    EXPECT_FALSE(mapped("libavformat")) << "FFmpeg was loaded before anything needed it";
    EXPECT_FALSE(mapped("libavcodec"));
    // The usual voice speed needs no filter and opens nothing.
    ASSERT_TRUE(platform::TimeStretch::create(24000, 1.0));
    EXPECT_FALSE(mapped("norvel-media.so"));

    const QString path = dir.filePath(QStringLiteral("take.m4a"));
    QString error;
    auto writer = platform::AacWriter::create(path, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    EXPECT_TRUE(mapped("norvel-media.so"));
    EXPECT_TRUE(mapped("libavcodec"));
    const auto samples = tone(platform::AacWriter::sampleRate, 1.5);
    // In uneven pieces, as the recorder hands them over.
    ASSERT_TRUE(writer->write(samples.data(), 1000, &error));
    ASSERT_TRUE(writer->write(samples.data() + 1000, samples.size() - 1000, &error));
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();
    writer.reset();

    const Decoded d = decode(path);
    EXPECT_EQ(d.codec, QStringLiteral("aac"));
    EXPECT_EQ(d.rate, 24000);
    EXPECT_EQ(d.channels, 1);
    EXPECT_NEAR(d.seconds, 1.5, 1024.0 / 24000 + 0.001);

    const auto info = platform::AudioFileInfo::read(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 24000);
    EXPECT_NEAR(double(info->frames), 36000.0, 1024.0);
    // Not audio: nothing, and no crash in the module.
    QFile junk(dir.filePath(QStringLiteral("junk.m4a")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_FALSE(platform::AudioFileInfo::read(junk.fileName()));
    EXPECT_FALSE(platform::AudioFileInfo::read(dir.filePath(QStringLiteral("absent.m4a"))));

    // The stretch from the module: 1.5x faster gives two thirds of the samples.
    auto stretch = platform::TimeStretch::create(24000, 1.5, &error);
    ASSERT_TRUE(stretch) << error.toStdString();
    const auto second = tone(24000, 1.0);
    std::vector<float> out;
    for (size_t at = 0; at < second.size(); at += 4800) {
        const auto part = stretch->process({second.begin() + long(at), second.begin() + long(at + 4800)});
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto tail = stretch->flush();
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_NEAR(double(out.size()), 16000.0, 400.0);
    EXPECT_TRUE(logs().filter(QStringLiteral("[Media]")).isEmpty());
}

// Whatever is wrong with the module, each part says so in Turkish, the reason
// is logged once, and nothing is written.
TEST_F(MediaModuleTest, UnusableModuleGivesAClearErrorAndWritesNothing)
{
    QFile garbage(dir.filePath(QStringLiteral("garbage/norvel-media.so")));
    QDir().mkpath(dir.filePath(QStringLiteral("garbage")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a shared object");
    garbage.close();
    struct Row
    {
        const char *name;
        QString file;
        QString reason;
    };
    const std::vector<Row> rows{
        {"missing", dir.filePath(QStringLiteral("none/norvel-media.so")), QStringLiteral("bulunamadı")},
        {"not a shared object", garbage.fileName(), QStringLiteral("garbage/norvel-media.so")},
        // A real library that is not the module.
        {"another library", QStringLiteral(NORVEL_PLAIN_LIBRARY), QStringLiteral("sürümü bu programa uymuyor")},
    };
    const QString prefix = QStringLiteral("ses modülü (norvel-media.so) açılamadı: ");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        platform::MediaModule::useFileForTesting(row.file);
        const qsizetype before = logs().size();
        const QString path = dir.filePath(QString::fromLatin1(row.name) + QStringLiteral(".m4a"));

        QString error;
        EXPECT_FALSE(platform::AacWriter::create(path, &error));
        EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
        QString loadError;
        EXPECT_FALSE(platform::MediaModule::load(&loadError));
        EXPECT_EQ(loadError, error);

        QString stretchError;
        EXPECT_FALSE(platform::TimeStretch::create(24000, 1.25, &stretchError));
        EXPECT_EQ(stretchError, error);
        EXPECT_TRUE(platform::TimeStretch::create(24000, 1.0)); // the usual speed still plays
        EXPECT_FALSE(platform::AudioFileInfo::read(path));

        const QStringList lines = logs().mid(before).filter(QStringLiteral("[Media] ") + prefix);
        ASSERT_EQ(lines.size(), 1) << logs().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.first().contains(row.file));
    }
}

// A coach session without the module: its recording is skipped with the
// reason in the log, the session's audio is still taken without complaint.
TEST_F(MediaModuleTest, SessionRecordingIsSkippedWithoutTheModule)
{
    platform::MediaModule::useFileForTesting(dir.filePath(QStringLiteral("none/norvel-media.so")));
    SessionRecorder recorder(QUuid::createUuid());
    recorder.append(tone(16000, 0.5), 16000);
    recorder.append(tone(16000, 0.5), 16000);
    EXPECT_FALSE(test::await(recorder.finish()));
    const QStringList skipped =
        logs().filter(QStringLiteral("[Agent.Recorder] dosya açılamadı: ses modülü (norvel-media.so) açılamadı: "));
    EXPECT_EQ(skipped.size(), 1) << logs().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(SessionRecorder::pendingRecordings().empty());
    EXPECT_TRUE(SessionRecorder::unfinishedRecordings().empty());
    EXPECT_TRUE(QDir(SessionRecorder::recordingsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

#include "voice/SessionRecorder.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>

#include <cmath>
#include <mutex>
#include <sys/stat.h>

using namespace norvel;

namespace {

std::vector<float> tone(double rate, double seconds, float amplitude = 0.4f)
{
    std::vector<float> v(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / rate));
    return v;
}

struct Probe
{
    QString format;
    QString codec;
    int rate = 0;
    int channels = 0;
    double duration = 0;
};

// Reads the file back with FFmpeg's own prober.
Probe probe(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("format=format_name,duration:stream=codec_name,sample_rate,channels"),
             QStringLiteral("-of"), QStringLiteral("json"), path});
    p.waitForFinished(30000);
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().first().toObject();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    return {format.value(QStringLiteral("format_name")).toString(), stream.value(QStringLiteral("codec_name")).toString(),
            stream.value(QStringLiteral("sample_rate")).toString().toInt(), stream.value(QStringLiteral("channels")).toInt(),
            format.value(QStringLiteral("duration")).toString().toDouble()};
}

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

class SessionRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Lines come from the recorder's thread while the test reads them.
        platform::Log::setSink([this](const QString &l) {
            std::lock_guard lock(m_logMutex);
            m_logs << l;
        });
    }
    void TearDown() override { platform::Log::setSink(nullptr); }
    QStringList logs() const
    {
        std::lock_guard lock(m_logMutex);
        return m_logs;
    }

private:
    mutable std::mutex m_logMutex;
    QStringList m_logs;
};

} // namespace

TEST_F(SessionRecorderTest, SegmentsAtSeveralRatesDecodeBack)
{
    const QUuid id = QUuid::createUuid();
    SessionRecorder recorder(id);
    EXPECT_EQ(recorder.url(), platform::Paths::applicationSupport() + QStringLiteral("/recordings/")
                                  + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a"));
    EXPECT_FALSE(QFileInfo::exists(SessionRecorder::recordingsFolder())); // nothing touched before a segment

    recorder.append(tone(16000, 1.0), 16000);
    recorder.append(tone(24000, 0.5), 24000);
    recorder.append(std::vector<float>(44100, 0.0f), 44100); // silent, still written (a fresh rate: no carried tail)
    recorder.append(tone(22050, 0.4), 22050);
    recorder.append({}, 16000);        // ignored
    recorder.append(tone(16000, 1), 0); // ignored
    recorder.append(tone(16000, 1), std::nan(""));

    // Not listed while it is being written.
    ASSERT_TRUE(test::waitUntil([&] { return logs().count() >= 4; }));
    EXPECT_TRUE(SessionRecorder::pendingRecordings().empty());

    const auto done = test::await(recorder.finish());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->url, recorder.url());
    // 24 kHz frames: each converter holds back its filter delay, so converted
    // segments come out slightly short; silences are counted.
    const double expectedMs = (24000.0 * 1.0 + 12000 + 24000 + 9600 + 3 * 7200) / 24.0;
    EXPECT_NEAR(static_cast<double>(done->durationMs), expectedMs, 90.0);

    const Probe p = probe(done->url);
    EXPECT_TRUE(p.format.contains(QStringLiteral("mp4")) || p.format.contains(QStringLiteral("m4a"))) << p.format.toStdString();
    EXPECT_EQ(p.codec, QStringLiteral("aac"));
    EXPECT_EQ(p.rate, 24000);
    EXPECT_EQ(p.channels, 1);
    // Within one AAC frame of what was written.
    EXPECT_NEAR(p.duration * 1000.0, static_cast<double>(done->durationMs), 1024.0 / 24.0 + 1.0);

    EXPECT_EQ(modeOf(SessionRecorder::recordingsFolder()), 0700);
    EXPECT_EQ(modeOf(done->url), 0600);
    EXPECT_TRUE(logs().filter(QStringLiteral("[Agent.Recorder] segment 44100 Hz, 1.00s, tepe=0.0000  ← SESSİZ")).size() == 1)
        << logs().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logs().filter(QStringLiteral("[Agent.Recorder] segment 24000 Hz, 0.50s, tepe=0.4")).size(), 1);

    const auto pending = SessionRecorder::pendingRecordings();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first, id);
    EXPECT_EQ(pending[0].second, done->url);
}

TEST_F(SessionRecorderTest, TwoOneSecondUtterancesReportAbout2300ms)
{
    SessionRecorder recorder(QUuid::createUuid());
    recorder.append(tone(24000, 1.0), 24000);
    recorder.append(tone(24000, 1.0), 24000);
    const auto url = recorder.finishSync(); // returns only after both are written
    ASSERT_TRUE(url);
    EXPECT_NEAR(probe(*url).duration, 2.3, 1024.0 / 24000.0 + 0.001);
}

TEST_F(SessionRecorderTest, EmptySessionAndDiscardLeaveNothing)
{
    {
        SessionRecorder recorder(QUuid::createUuid());
        EXPECT_FALSE(test::await(recorder.finish()));
        EXPECT_FALSE(QFileInfo::exists(recorder.url()));
    }
    {
        SessionRecorder recorder(QUuid::createUuid());
        EXPECT_FALSE(recorder.finishSync());
    }
    SessionRecorder recorder(QUuid::createUuid());
    recorder.append(tone(16000, 0.5), 16000);
    recorder.discard();
    const auto after = test::await(recorder.finish());
    EXPECT_FALSE(after);
    EXPECT_TRUE(QDir(SessionRecorder::recordingsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SessionRecorderTest, UnwritableFolderDropsEverySegment)
{
    // A regular file where the recordings folder should be.
    QDir().mkpath(platform::Paths::applicationSupport());
    QFile blocker(SessionRecorder::recordingsFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SessionRecorder recorder(QUuid::createUuid());
    recorder.append(tone(16000, 0.5), 16000);
    recorder.append(tone(16000, 0.5), 16000);
    EXPECT_FALSE(test::await(recorder.finish()));
    EXPECT_EQ(logs().filter(QStringLiteral("[Agent.Recorder] dosya açılamadı: ")).size(), 1);
    EXPECT_TRUE(SessionRecorder::pendingRecordings().empty());
}

TEST_F(SessionRecorderTest, PendingListingKeepsOnlyRegularUuidFiles)
{
    const QString dir = SessionRecorder::recordingsFolder();
    QDir().mkpath(dir);
    const QString good = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString lower = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto touch = [&](const QString &name) {
        QFile f(dir + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
    };
    touch(good + QStringLiteral(".m4a"));
    touch(lower + QStringLiteral(".m4a"));                                     // parses as a UUID: kept
    touch(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".M4A")); // upper-case extension
    touch(QStringLiteral("not-a-uuid.m4a"));
    touch(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a.part")); // being written
    touch(QUuid::createUuid().toString() + QStringLiteral(".m4a"));             // braces: not the canonical form
    touch(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav"));
    QDir().mkpath(dir + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a"));
    QFile::link(QStringLiteral("/etc/passwd"),
                dir + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a"));

    QStringList names;
    for (const auto &[id, path] : SessionRecorder::pendingRecordings())
        names << QFileInfo(path).fileName();
    names.sort();
    QStringList expected{good + QStringLiteral(".m4a"), lower + QStringLiteral(".m4a")};
    expected.sort();
    EXPECT_EQ(names, expected);
}

TEST_F(SessionRecorderTest, FinishedRecordingIsNeverTouchedAgain)
{
    SessionRecorder recorder(QUuid::createUuid());
    recorder.append(tone(24000, 1.0), 24000);
    const auto first = test::await(recorder.finish());
    ASSERT_TRUE(first);
    QFile file(first->url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    // A late segment and a second finish (the quit path's finishSync after a
    // session end) leave the handed-out file as it was.
    recorder.append(tone(16000, 0.5), 16000);
    const auto again = test::await(recorder.finish());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->url, first->url);
    EXPECT_EQ(again->durationMs, first->durationMs);
    EXPECT_EQ(recorder.finishSync(), std::optional<QString>(first->url));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(QDir(SessionRecorder::recordingsFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(first->url).fileName()});

    // After a discard nothing comes back, and no segment makes a new file.
    recorder.discard();
    recorder.append(tone(16000, 0.5), 16000);
    EXPECT_FALSE(recorder.finishSync());
    EXPECT_TRUE(QDir(SessionRecorder::recordingsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SessionRecorderTest, RecorderDroppedWithoutFinishLeavesAListedFile)
{
    const QUuid id = QUuid::createUuid();
    QString url;
    {
        SessionRecorder recorder(id);
        url = recorder.url();
        recorder.append(tone(24000, 1.0), 24000);
        ASSERT_TRUE(test::waitUntil([&] { return logs().count() >= 1; }));
    }
    const auto pending = SessionRecorder::pendingRecordings();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first, id);
    EXPECT_EQ(pending[0].second, url);
    EXPECT_NEAR(probe(url).duration, 1.0, 1024.0 / 24000.0 + 0.001);
    EXPECT_EQ(QDir(SessionRecorder::recordingsFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(url).fileName()});
}

TEST_F(SessionRecorderTest, DiscardHoldsEvenWhenTheRecorderIsDroppedAtOnce)
{
    {
        auto recorder = std::make_unique<SessionRecorder>(QUuid::createUuid());
        recorder->append(tone(24000, 1.0), 24000);
        ASSERT_TRUE(test::waitUntil([&] { return logs().count() >= 1; }));
        recorder->discard();
    }
    EXPECT_TRUE(SessionRecorder::pendingRecordings().empty());
    EXPECT_TRUE(QDir(SessionRecorder::recordingsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The account a recording belongs to is kept beside the finished file, and
// goes with it: an empty or discarded recording leaves no note behind.
TEST_F(SessionRecorderTest, OwnerNoteLivesAndGoesWithTheRecording)
{
    struct Row
    {
        const char *name;
        bool audio;
        bool discard;
        bool kept;
    };
    for (const Row &row : {Row{"finished", true, false, true}, Row{"no audio", false, false, false},
                           Row{"discarded", true, true, false}}) {
        SCOPED_TRACE(row.name);
        const QUuid id = QUuid::createUuid();
        {
            SessionRecorder recorder(id);
            recorder.setOwner(QStringLiteral("user-ş"));
            if (row.audio)
                recorder.append(tone(16000, 0.5), 16000);
            if (row.discard) {
                recorder.discard();
                EXPECT_FALSE(test::await(recorder.finish()));
            } else {
                EXPECT_EQ(test::await(recorder.finish()).has_value(), row.kept);
            }
        }
        EXPECT_EQ(QFileInfo::exists(SessionRecorder::fileURL(id)), row.kept);
        EXPECT_EQ(QFileInfo::exists(SessionRecorder::ownerFileURL(id)), row.kept);
        if (!row.kept) {
            EXPECT_FALSE(SessionRecorder::owner(id));
            continue;
        }
        EXPECT_EQ(SessionRecorder::owner(id), QStringLiteral("user-ş"));
        EXPECT_EQ(modeOf(SessionRecorder::ownerFileURL(id)), 0600);
        // The note is not a recording of its own.
        ASSERT_EQ(SessionRecorder::pendingRecordings().size(), 1u);
        SessionRecorder::removeRecording(id);
        EXPECT_FALSE(QFileInfo::exists(SessionRecorder::fileURL(id)));
        EXPECT_FALSE(QFileInfo::exists(SessionRecorder::ownerFileURL(id)));
    }

    // Without an owner no note is written; a link in the note's place is not read.
    const QUuid id = QUuid::createUuid();
    {
        SessionRecorder recorder(id);
        recorder.append(tone(16000, 0.5), 16000);
        ASSERT_TRUE(test::await(recorder.finish()));
    }
    EXPECT_FALSE(QFileInfo::exists(SessionRecorder::ownerFileURL(id)));
    EXPECT_FALSE(SessionRecorder::owner(id));
    const QString target = SessionRecorder::recordingsFolder() + QStringLiteral("/elsewhere");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone");
    }
    ASSERT_TRUE(QFile::link(target, SessionRecorder::ownerFileURL(id)));
    EXPECT_FALSE(SessionRecorder::owner(id));
}

// The note that the service did not know a recording's session keeps the
// time of the first such answer, is private, is no recording of its own and
// goes with the recording. A link in its place is neither read nor followed.
TEST_F(SessionRecorderTest, NotFoundNoteKeepsItsFirstTimeAndGoesWithTheRecording)
{
    const QUuid id = QUuid::createUuid();
    {
        SessionRecorder recorder(id);
        recorder.setOwner(QStringLiteral("u1"));
        recorder.append(tone(16000, 0.5), 16000);
        ASSERT_TRUE(test::await(recorder.finish()));
    }
    EXPECT_FALSE(SessionRecorder::sessionNotFoundSince(id).isValid());
    ASSERT_TRUE(SessionRecorder::noteSessionNotFound(id));
    const QDateTime first = SessionRecorder::sessionNotFoundSince(id);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(modeOf(SessionRecorder::notFoundNoteURL(id)), 0600);
    // A later answer leaves the first one's time.
    const QDateTime earlier = first.addSecs(-600);
    {
        QFile note(SessionRecorder::notFoundNoteURL(id));
        ASSERT_TRUE(note.open(QIODevice::ReadWrite));
        ASSERT_TRUE(note.setFileTime(earlier, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(SessionRecorder::noteSessionNotFound(id));
    EXPECT_EQ(SessionRecorder::sessionNotFoundSince(id), earlier);
    ASSERT_EQ(SessionRecorder::pendingRecordings().size(), 1u);
    SessionRecorder::removeRecording(id);
    EXPECT_FALSE(QFileInfo::exists(SessionRecorder::fileURL(id)));
    EXPECT_FALSE(QFileInfo::exists(SessionRecorder::ownerFileURL(id)));
    EXPECT_FALSE(QFileInfo::exists(SessionRecorder::notFoundNoteURL(id)));

    // A link left in the note's place: not taken for a note, and a new note
    // replaces it without writing through it.
    const QString target = SessionRecorder::recordingsFolder() + QStringLiteral("/elsewhere-note");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    ASSERT_TRUE(QFile::link(target, SessionRecorder::notFoundNoteURL(id)));
    EXPECT_FALSE(SessionRecorder::sessionNotFoundSince(id).isValid());
    ASSERT_TRUE(SessionRecorder::noteSessionNotFound(id));
    EXPECT_FALSE(QFileInfo(SessionRecorder::notFoundNoteURL(id)).isSymLink());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    SessionRecorder::removeRecording(id);
}

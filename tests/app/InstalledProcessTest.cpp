// norvel as a package installs it, run from its installed place: it finds its
// media module there, records a coach session and measures it at the next
// start; and an upgrade that renames new files over the running program and
// its module does not take the recordings of that run away.
#include "platform/AudioFileInfo.h"

#include "InstalledPrograms.h"
#include "RecordingProgramTest.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace norvel;
using namespace norvel::test;

namespace {

const QString started = QStringLiteral("[Norvel] başladı");
const QString segmentWritten = QStringLiteral("[Agent.Recorder] segment");

QString exeLink(qint64 pid)
{
    char target[4096] = {};
    const ssize_t n =
        ::readlink(QByteArray("/proc/" + QByteArray::number(pid) + "/exe").constData(), target, sizeof target - 1);
    return n > 0 ? QString::fromLocal8Bit(target, int(n)) : QString();
}

class InstalledProcessTest : public RecordingProgramTest
{
public:
    InstalledProcessTest() : RecordingProgramTest(QStringLiteral("installed")) {}

    void SetUp() override
    {
        ASSERT_TRUE(prefix.isValid());
        installed = std::make_unique<InstalledPrograms>(prefix.path());
        ASSERT_TRUE(installed->ok()) << installed->output().toStdString();
        RecordingProgramTest::SetUp();
    }

    // The one recording on disk holds audio (read by the test's own module).
    static void expectOneRecordingWithAudio(const Program &norvel)
    {
        ASSERT_EQ(recordings().size(), 1) << norvel.output().toStdString();
        const auto info = platform::AudioFileInfo::read(SessionRecorder::recordingsFolder() + QLatin1Char('/') +
                                                        recordings().first());
        ASSERT_TRUE(info) << norvel.output().toStdString();
        EXPECT_EQ(info->sampleRate, 24000);
        EXPECT_GT(info->frames, 12000);
    }

    QTemporaryDir prefix;
    std::unique_ptr<InstalledPrograms> installed;
};

} // namespace

TEST_F(InstalledProcessTest, InstalledProgramRecordsASessionAndMeasuresItAtTheNextStart)
{
    {
        Program norvel(installed->norvel(), {}, env);
        openPopoverByShortcut(norvel);
        ASSERT_TRUE(norvel.waitForLine(segmentWritten)) << norvel.output().toStdString();
        // The module beside the installed program, not the one of the build.
        const QString mapped = mappedFiles(norvel.pid());
        EXPECT_TRUE(mapped.contains(installed->mediaModule())) << mapped.toStdString();
        EXPECT_FALSE(mapped.contains(QStringLiteral(NORVEL_PROJECT_BINARY_DIR "/lib/norvel/")));
        norvel.terminate();
        ASSERT_TRUE(norvel.waitForExit()) << norvel.output().toStdString();
        EXPECT_FALSE(norvel.output().contains(QStringLiteral("[Media]"))) << norvel.output().toStdString();
        expectOneRecordingWithAudio(norvel);
    }
    // The next start measures the left-over with the installed module and sends it.
    Program norvel(installed->norvel(), {}, env);
    openPopoverByShortcut(norvel);
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Recorder] kayıt yüklendi (")))
        << norvel.output().toStdString();
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("finalize edilmemiş")));
}

TEST_F(InstalledProcessTest, AnUpgradeUnderTheRunningProgramKeepsItsRecordings)
{
    Program norvel(installed->norvel(), {}, env);
    ASSERT_TRUE(norvel.waitForLine(started)) << norvel.output().toStdString();

    // The upgrade brings a program and a module of another build.
    ASSERT_TRUE(InstalledPrograms::replaceByRename(installed->norvel(), QStringLiteral(NORVEL_BINARY)));
    ASSERT_TRUE(InstalledPrograms::replaceByRename(installed->mediaModule(), QStringLiteral(NORVEL_NEXT_MEDIA_MODULE)));
    ASSERT_TRUE(exeLink(norvel.pid()).endsWith(QStringLiteral(" (deleted)"))) << exeLink(norvel.pid()).toStdString();

    openPopoverByShortcut(norvel);
    ASSERT_TRUE(norvel.waitForLine(segmentWritten)) << norvel.output().toStdString();
    // The module it was built with, renamed away, not the new one.
    EXPECT_TRUE(mappedFiles(norvel.pid()).contains(installed->mediaModule() + QStringLiteral(" (deleted)")));
    norvel.terminate();
    ASSERT_TRUE(norvel.waitForExit()) << norvel.output().toStdString();
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("[Media]"))) << norvel.output().toStdString();
    expectOneRecordingWithAudio(norvel);
}

// The real program ended with SIGTERM while a coach session is open: its
// recording is closed on disk by the quit steps and the next start uploads
// it, once, with the account that made it.
#include "platform/AudioFileInfo.h"

#include "RecordingProgramTest.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

using namespace norvel;
using namespace norvel::test;

namespace {

class RecordingQuitProcessTest : public RecordingProgramTest
{
public:
    RecordingQuitProcessTest() : RecordingProgramTest(QStringLiteral("quit")) {}
};

} // namespace

TEST_F(RecordingQuitProcessTest, RecordingOfASessionOpenAtSigtermIsUploadedAtTheNextStartOnce)
{
    QString sessionFile;
    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        openPopoverByShortcut(norvel);
        // The welcome was written into the recording.
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Recorder] segment"))) << norvel.output().toStdString();
        norvel.terminate();
        ASSERT_TRUE(norvel.waitForExit()) << norvel.output().toStdString();
        EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Norvel] çıkış adımları tamam")));

        // Closed and kept on disk, readable as audio, for the same account.
        ASSERT_EQ(recordings().size(), 1) << norvel.output().toStdString();
        sessionFile = recordings().first();
        const QString path = SessionRecorder::recordingsFolder() + QLatin1Char('/') + sessionFile;
        const auto info = platform::AudioFileInfo::read(path);
        ASSERT_TRUE(info) << norvel.output().toStdString();
        EXPECT_GT(info->frames, 0);
        const QUuid id = QUuid::fromString(sessionFile.chopped(4));
        EXPECT_EQ(SessionRecorder::owner(id), QStringLiteral("dev-user"));
        // The summary of the welcome reached the service before the end.
        bool saved = false;
        for (const auto &request : service.requests())
            saved = saved || (request.method == "POST" && request.path == QStringLiteral("/api/v1/agent/sessions"));
        EXPECT_TRUE(saved);
    }
    // The quit did not send it.
    EXPECT_TRUE(uploads().isEmpty());

    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        openPopoverByShortcut(norvel);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Recorder] kayıt yüklendi ("))) << norvel.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !recordings().contains(sessionFile); }));
    }
    // This start's own quit may send its own session's recording as well.
    const QString uploadPath =
        QStringLiteral("/api/v1/agent/sessions/") + sessionFile.chopped(4) + QStringLiteral("/recording");
    QList<FakeWebService::Request> sent;
    for (const auto &request : uploads())
        if (request.path == uploadPath)
            sent << request;
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().header("Authorization"), "Bearer dev-token-quit");
    EXPECT_TRUE(sent.first().body.contains(QByteArray("filename=\"" + sessionFile.toLatin1() + "\"")));
}

// Stopped while the recording of a session that ended is being uploaded: the
// quit ends the upload cleanly (the sanitizer build finds nothing left in
// flight and exits 0) and keeps the recording, which the next start uploads.
TEST_F(RecordingQuitProcessTest, AnUploadCutOffBySigtermIsSentAtTheNextStart)
{
    QString uploadPath;
    QString sessionFile;
    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        openPopoverByShortcut(norvel);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Recorder] segment"))) << norvel.output().toStdString();
        // The session's recording, still open under its temporary name.
        const QString id = openRecordingId();
        ASSERT_FALSE(id.isEmpty()) << norvel.output().toStdString();
        sessionFile = id + QStringLiteral(".m4a");
        uploadPath = QStringLiteral("/api/v1/agent/sessions/") + id + QStringLiteral("/recording");
        service.hold("PUT", uploadPath);

        // The popover closes: the session ends and its recording goes up,
        // and the service keeps the answer back.
        keyboard.type(0, 0x100 | 0x800);
        ASSERT_TRUE(waitUntil([&] { return service.heldCount("PUT", uploadPath) == 1; }, 20000))
            << norvel.output().toStdString();

        terminateAndExpectCleanQuit(norvel);
        // The quit says what became of the upload.
        EXPECT_EQ(norvel.count(QStringLiteral(
                      "[Agent.Recorder] çıkış — süren yükleme durduruldu, kayıt sonraki açılışta yüklenecek")),
                  1)
            << norvel.output().toStdString();
        // Kept for the next start, as after any failed upload.
        EXPECT_TRUE(recordings().contains(sessionFile)) << norvel.output().toStdString();
    }
    service.release("PUT", uploadPath);
    const qsizetype sentBefore = uploads().size();

    {
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
        openPopoverByShortcut(norvel);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Recorder] kayıt yüklendi (")))
            << norvel.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !recordings().contains(sessionFile); }));
    }
    // The cut-off recording went up once more, at this start, for its account.
    // This start's own quit may send its own session's recording as well.
    QList<FakeWebService::Request> sent;
    for (const auto &request : uploads().mid(sentBefore))
        if (request.path == uploadPath)
            sent << request;
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().header("Authorization"), "Bearer dev-token-quit");
}

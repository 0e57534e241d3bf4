// The real program's coach sessions when the service does not take their
// saves: a recording whose session the service never got is sent once at
// the session's end, kept while the service might still be storing the
// session, sent by no opening meanwhile, then once more when that answer
// would be final, and let go.
#include "RecordingProgramTest.h"
#include "support/TestUtil.h"

#include "coach/AgentController.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;

namespace {

class RecordingSaveProcessTest : public RecordingProgramTest
{
public:
    RecordingSaveProcessTest() : RecordingProgramTest(QStringLiteral("save")) {}

protected:
    void SetUp() override
    {
        RecordingProgramTest::SetUp();
        // A service that stores no session: its saves fail with 500, and,
        // as the real one, it refuses a recording of a session it does not
        // have with 404.
        service.route("POST", QStringLiteral("/api/v1/agent/sessions"),
                      FakeWebService::Answer::json(500, R"({"detail":"internal error"})"));
        static const QRegularExpression recording(
            QStringLiteral("^/api/v1/agent/sessions/[0-9A-F-]{36}/recording$"));
        service.setFallback([](const FakeWebService::Request &request) {
            if (request.method == "PUT" && recording.match(request.path).hasMatch())
                return FakeWebService::Answer::json(404, R"({"detail":"session not found"})");
            return FakeWebService::Answer::json(404, R"({"detail":"not found"})");
        });
    }

    void togglePopover(Program &norvel, const QString &line)
    {
        const int before = norvel.count(line);
        keyboard.type(0, 0x100 | 0x800);
        ASSERT_TRUE(waitUntil([&] { return norvel.count(line) > before; }, 20000)) << norvel.output().toStdString();
    }
};

} // namespace

TEST_F(RecordingSaveProcessTest, ASessionWhoseSavesFailLeavesNoRecordingToSendAgain)
{
    const QString opened = QStringLiteral("[Norvel] açılır pencere açıldı");
    const QString letGo = QStringLiteral("[Agent.Recorder] oturumu kaydedilmemiş kayıt siliniyor: ");
    const QString notYet = QStringLiteral("[Agent.Recorder] oturum hizmette henüz yok — kayıt sonra yeniden denenecek: ");
    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    openPopoverByShortcut(norvel);
    // The welcome goes into the session's recording.
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Recorder] segment"))) << norvel.output().toStdString();
    const QString id = openRecordingId();
    ASSERT_FALSE(id.isEmpty()) << norvel.output().toStdString();

    // Closed: the session ends, its save fails with 500 (the service may
    // have it, and may still be storing it), the recording is sent, refused
    // with 404, and kept for later.
    keyboard.type(0, 0x100 | 0x800);
    ASSERT_TRUE(norvel.waitForLine(notYet + id, 30000)) << norvel.output().toStdString();
    ASSERT_EQ(uploads().size(), 1) << norvel.output().toStdString();
    EXPECT_TRUE(recordings().contains(id + QStringLiteral(".m4a")));

    // The following openings (each a session of its own, kept the same
    // way) never send that recording again.
    for (int opening = 0; opening < 3; ++opening) {
        togglePopover(norvel, opened);
        spin(500);
        togglePopover(norvel, notYet);
    }
    const auto sentFor = [this](const QString &session) {
        int sent = 0;
        for (const auto &request : uploads())
            sent += request.path.contains(session) ? 1 : 0;
        return sent;
    };
    EXPECT_EQ(sentFor(id), 1) << norvel.output().toStdString();
    // Every upload was a session's own, once, at its end.
    QSet<QString> paths;
    for (const auto &request : uploads())
        paths.insert(request.path);
    EXPECT_EQ(paths.size(), uploads().size()) << norvel.output().toStdString();
    EXPECT_EQ(paths.size(), 4);
    EXPECT_EQ(recordings().size(), 4) << recordings().join(u' ').toStdString();
    EXPECT_EQ(norvel.count(letGo), 0) << norvel.output().toStdString();

    // Long after, the service still has none of those sessions: the next
    // opening sends each once more and lets it go.
    const QDateTime longAgo =
        QDateTime::currentDateTimeUtc().addSecs(-(AgentController::sessionSettleSecs + 60));
    const QDir folder(SessionRecorder::recordingsFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.m4a"), QStringLiteral("*.notfound")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << name.toStdString();
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime)) << name.toStdString();
    }
    togglePopover(norvel, opened);
    ASSERT_TRUE(waitUntil([&] { return norvel.count(letGo) == 4; }, 30000)) << norvel.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); })) << recordings().join(u' ').toStdString();
    EXPECT_EQ(uploads().size(), 8) << norvel.output().toStdString();
    for (const QString &path : paths)
        EXPECT_EQ(sentFor(path), 2) << path.toStdString();
    EXPECT_TRUE(norvel.output().contains(letGo + id)) << norvel.output().toStdString();
    terminateAndExpectCleanQuit(norvel);
}

// The real program's coach sessions when the service does not take their
// saves, or takes them late. A recording whose session the service never
// got is sent once at the session's end, kept while the service might still
// be storing the session, sent by no opening meanwhile, then once more when
// that answer would be final, and let go. One whose session the service
// stores late ends up at the service, taken once; the quit sends nothing.
#include "RecordingProgramTest.h"
#include "support/TestUtil.h"

#include "coach/AgentController.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <memory>
#include <optional>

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

    // Presses the popover's shortcut and waits for the line it brings; false
    // when it never comes.
    [[nodiscard]] bool togglePopover(Program &norvel, const QString &line)
    {
        const int before = norvel.count(line);
        keyboard.type(0, 0x100 | 0x800);
        return waitUntil([&] { return norvel.count(line) > before; }, 20000);
    }
};

} // namespace

TEST_F(RecordingSaveProcessTest, ASessionWhoseSavesFailLeavesNoRecordingToSendAgain)
{
    const QString opened = QStringLiteral("[Norvel] açılır pencere açıldı");
    const QString letGo = QStringLiteral("[Agent.Recorder] oturumu kaydedilmemiş kayıt siliniyor: ");
    const QString notYet =
        QStringLiteral("[Agent.Recorder] oturum hizmette henüz yok — kayıt sonra yeniden denenecek: ");
    const QString segment = QStringLiteral("[Agent.Recorder] segment");
    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    openPopoverByShortcut(norvel);
    // The welcome goes into the session's recording.
    ASSERT_TRUE(norvel.waitForLine(segment)) << norvel.output().toStdString();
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
        SCOPED_TRACE(opening);
        // Closed only once its welcome is in the recording: a session that
        // recorded nothing sends nothing.
        const int segments = norvel.count(segment);
        ASSERT_TRUE(togglePopover(norvel, opened)) << norvel.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return norvel.count(segment) > segments; }, 20000))
            << norvel.output().toStdString();
        ASSERT_TRUE(togglePopover(norvel, notYet)) << norvel.output().toStdString();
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
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addSecs(-(AgentController::sessionSettleSecs + 60));
    const QDir folder(SessionRecorder::recordingsFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.m4a"), QStringLiteral("*.notfound")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << name.toStdString();
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime)) << name.toStdString();
    }
    ASSERT_TRUE(togglePopover(norvel, opened)) << norvel.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return norvel.count(letGo) == 4; }, 30000)) << norvel.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); })) << recordings().join(u' ').toStdString();
    EXPECT_EQ(uploads().size(), 8) << norvel.output().toStdString();
    for (const QString &path : paths)
        EXPECT_EQ(sentFor(path), 2) << path.toStdString();
    EXPECT_TRUE(norvel.output().contains(letGo + id)) << norvel.output().toStdString();
    terminateAndExpectCleanQuit(norvel);
}

// A service that stores a session only a while after its save was answered
// (behind a gateway that gave up on it, or simply slow): the recording is
// neither lost nor sent by the quit, and the service ends up with the
// session and its recording, taken once.
TEST_F(RecordingSaveProcessTest, ASessionTheServiceStoresLateKeepsItsRecording)
{
    struct Row
    {
        const char *name;
        int saveStatus;
        int answerAfterMs;
        int storedAfterMs;
        // SIGTERM this long after the popover closed (0: no quit).
        int quitAfterCloseMs;
    };
    const Row rows[] = {
        {"saves answered 502, the session stored 3 s later", 502, 0, 3000, 0},
        {"closed and quit 1 s later while its 8 s save runs", 200, 8000, 8000, 1000},
    };
    const QString taken = QStringLiteral("[Agent.Recorder] kayıt yüklendi (");
    const QString notYet =
        QStringLiteral("[Agent.Recorder] oturum hizmette henüz yok — kayıt sonra yeniden denenecek: ");
    static const QRegularExpression recordingPath(QStringLiteral("^/api/v1/agent/sessions/([0-9A-F-]{36})/recording$"));
    auto stored = std::make_shared<QSet<QString>>();
    service.setFallback([stored](const FakeWebService::Request &request) {
        const auto match = recordingPath.match(request.path);
        if (request.method == "PUT" && match.hasMatch())
            return stored->contains(match.captured(1))
                       ? FakeWebService::Answer::json(200, R"({"ok":true})")
                       : FakeWebService::Answer::json(404, R"({"detail":"session not found"})");
        return FakeWebService::Answer::json(404, R"({"detail":"not found"})");
    });
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        service.route("POST", QStringLiteral("/api/v1/agent/sessions"),
                      [this, stored, row](const FakeWebService::Request &request) {
                          const QString id =
                              QJsonDocument::fromJson(request.body).object().value(QStringLiteral("id")).toString();
                          QTimer::singleShot(row.storedAfterMs, &service, [stored, id] { stored->insert(id); });
                          FakeWebService::Answer answer =
                              FakeWebService::Answer::json(row.saveStatus, R"({"id":"srv"})");
                          answer.delayMs = row.answerAfterMs;
                          return answer;
                      });
        std::optional<Program> norvel(std::in_place, QStringLiteral(NORVEL_BINARY), QStringList{}, env);
        openPopoverByShortcut(*norvel);
        ASSERT_TRUE(norvel->waitForLine(QStringLiteral("[Agent.Recorder] segment"))) << norvel->output().toStdString();
        const QString id = openRecordingId();
        ASSERT_FALSE(id.isEmpty()) << norvel->output().toStdString();
        const QString path = QStringLiteral("/api/v1/agent/sessions/") + id + QStringLiteral("/recording");
        const auto sentFor = [&] {
            int sent = 0;
            for (const auto &request : uploads())
                sent += request.path == path ? 1 : 0;
            return sent;
        };

        keyboard.type(0, 0x100 | 0x800);
        if (row.quitAfterCloseMs > 0) {
            spin(row.quitAfterCloseMs);
            terminateAndExpectCleanQuit(*norvel);
            // The quit sent nothing: the save it cut short was still on its way.
            EXPECT_EQ(sentFor(), 0) << norvel->output().toStdString();
            EXPECT_TRUE(recordings().contains(id + QStringLiteral(".m4a"))) << norvel->output().toStdString();
            ASSERT_TRUE(waitUntil([&] { return stored->contains(id); }, row.storedAfterMs + 20000));
            norvel.emplace(QStringLiteral(NORVEL_BINARY), QStringList{}, env);
            openPopoverByShortcut(*norvel);
        } else {
            // Sent at the end, while the service is still storing the session: kept.
            ASSERT_TRUE(norvel->waitForLine(notYet + id, row.answerAfterMs + 30000)) << norvel->output().toStdString();
            EXPECT_TRUE(recordings().contains(id + QStringLiteral(".m4a")));
            ASSERT_TRUE(waitUntil([&] { return stored->contains(id); }, row.storedAfterMs + 20000));
            // The next opening long after the session's saves ended.
            const QDateTime longAgo =
                QDateTime::currentDateTimeUtc().addSecs(-(AgentController::sessionSettleSecs + 60));
            for (const QString &file : {SessionRecorder::fileURL(QUuid::fromString(id)),
                                        SessionRecorder::notFoundNoteURL(QUuid::fromString(id))}) {
                QFile aged(file);
                ASSERT_TRUE(aged.open(QIODevice::ReadWrite)) << file.toStdString();
                ASSERT_TRUE(aged.setFileTime(longAgo, QFileDevice::FileModificationTime));
            }
            ASSERT_TRUE(togglePopover(*norvel, QStringLiteral("[Norvel] açılır pencere açıldı")))
                << norvel->output().toStdString();
        }
        ASSERT_TRUE(norvel->waitForLine(taken, 30000)) << norvel->output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !recordings().contains(id + QStringLiteral(".m4a")); }));
        // Taken once: the one upload the service took is the last one sent.
        EXPECT_EQ(uploads().last().path, path);
        EXPECT_EQ(sentFor(), row.quitAfterCloseMs > 0 ? 1 : 2) << norvel->output().toStdString();
        EXPECT_FALSE(norvel->output().contains(QStringLiteral("oturumu kaydedilmemiş kayıt siliniyor: ") + id));
        terminateAndExpectCleanQuit(*norvel);
        norvel.reset();
        // The next row starts with no recording left over.
        for (const auto &[sessionId, url] : SessionRecorder::pendingRecordings())
            SessionRecorder::removeRecording(sessionId);
        service.clearRequests();
    }
}

#include "ReadyCoach.h"
#include "SessionFixture.h"

#include "backend/AgentCapabilities.h"
#include "platform/MediaModule.h"

#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <mutex>
#include <optional>

using namespace norvel;
using namespace norvel::test;

namespace {

class RecordingUploadTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // The manual clock's wall time is the real one, so file times compare.
        clock.setWallEpoch(QDateTime::currentDateTimeUtc());
    }

    // The panel as a signed-in user with every permission sees it: on the
    // model choice, or on the ready coach once a model is installed.
    void showReadyCoach()
    {
        state().setIsAuthorized(true);
        state().setMicPermission(MicPermission::granted);
        state().setHasAccessibility(true);
        state().setModelStatus(std::nullopt);
    }

    const QString moduleFailureText = QStringLiteral(
        "Ses modülü açılamadı, koç oturumları kaydedilmiyor. Norvel'yı yeniden başlat; düzelmezse yeniden kur.");

    static void setFlag(const char *key, bool value)
    {
        platform::Preferences::standard().setBool(QString::fromLatin1(key), value);
    }

    // Opens a session, as the popover does; left-over recordings go out now.
    void openSession()
    {
        if (!controller)
            makeController();
        controller->beginSessionIfNeeded(false);
        settle();
    }

    // Audio of the open session, as the microphone hands it over.
    void speak(double seconds = 1.0)
    {
        ASSERT_TRUE(controller->recorder());
        controller->recorder()->append(tone(16000, seconds), 16000);
    }

    // An exchange of the open session, saved as a coach turn saves it; true
    // once the save has been answered.
    bool saveExchange()
    {
        const qsizetype before = saves().size();
        state().appendUser(QStringLiteral("hello"));
        state().appendAssistant(QStringLiteral("hi there"));
        controller->persistSession();
        return eventually([&] { return saves().size() > before && !controller->isSavingSession(); });
    }

    // Session saves are answered with status (0: the connection goes
    // instead), after the service stored the session or without that.
    void answerSaves(int status, bool stored)
    {
        web.route("POST", QString::fromLatin1(sessionsPath),
                  [known = serviceSessions, status, stored](const FakeWebService::Request &request) {
                      if (stored)
                          known->insert(jsonOf(request).value(QStringLiteral("id")).toString());
                      return status ? FakeWebService::Answer::json(status, R"({"id":"srv-1"})")
                                    : FakeWebService::Answer::drop();
                  });
    }
    // The line of a recording let go with its session, which the service never got.
    static QString unsavedLine(const QUuid &id)
    {
        return QStringLiteral("[Agent.Recorder] oturumu kaydedilmemiş kayıt siliniyor: ")
               + id.toString(QUuid::WithoutBraces).toUpper();
    }

    // The line of a recording kept after "session not found" while its
    // session may still be on its way to the service.
    static QString notYetLine(const QUuid &id)
    {
        return QStringLiteral("[Agent.Recorder] oturum hizmette henüz yok — kayıt sonra yeniden denenecek: ") +
               id.toString(QUuid::WithoutBraces).toUpper();
    }
    // The recording and its notes as they are once the session's saves are
    // long settled: it was finished, and the service first did not know its
    // session, long ago.
    void settleLongAgo(const QUuid &id)
    {
        const QDateTime longAgo = clock.nowUtc().addSecs(-(AgentController::sessionSettleSecs + 60));
        setModified(SessionRecorder::fileURL(id), longAgo);
        if (exists(SessionRecorder::notFoundNoteURL(id)))
            setModified(SessionRecorder::notFoundNoteURL(id), longAgo);
    }

    static bool exists(const QString &path) { return QFileInfo::exists(path); }
    static QStringList recordingFiles()
    {
        return QDir(SessionRecorder::recordingsFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

} // namespace

// What happens to a file after each kind of answer to its upload.
TEST_F(RecordingUploadTest, UploadStatusTable)
{
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    setFlag(AgentCapabilities::recordConversationsKey, false); // the sessions here record nothing new
    makeController();

    struct Row
    {
        const char *name;
        FakeWebService::Answer answer;
        bool kept;
        QString log;
        // How long ago the recording was finished (its session ended).
        qint64 finishedSecsAgo = 0;
        // Kept with the note that the service did not know its session yet.
        bool notFoundNoted = false;
    };
    const qint64 longSettled = AgentController::sessionSettleSecs + 60;
    const std::vector<Row> rows{
        {"200", FakeWebService::Answer::json(200, "{}"), false, QStringLiteral("[Agent.Recorder] kayıt yüklendi (")},
        {"204", FakeWebService::Answer::json(204, ""), false, QStringLiteral("[Agent.Recorder] kayıt yüklendi (")},
        {"400", FakeWebService::Answer::json(400, "bad"), false,
         QStringLiteral("[Agent.Recorder] kayıt reddedildi (HTTP 400) — dosya siliniyor")},
        {"413", FakeWebService::Answer::json(413, "big"), false,
         QStringLiteral("[Agent.Recorder] kayıt reddedildi (HTTP 413) — dosya siliniyor")},
        {"415", FakeWebService::Answer::json(415, "type"), false,
         QStringLiteral("[Agent.Recorder] kayıt reddedildi (HTTP 415) — dosya siliniyor")},
        {"401", FakeWebService::Answer::json(401, "{}"), true, QStringLiteral("[Agent.Recorder] kayıt yüklenemedi: ")},
        {"500", FakeWebService::Answer::json(500, "oops"), true,
         QStringLiteral("[Agent.Recorder] kayıt yüklenemedi: ")},
        // The service does not have the session long after its saves
        // ended: no later start would change that.
        {"404 once the session's saves are long settled", FakeWebService::Answer::json(404, "{}"), false,
         QStringLiteral("[Agent.Recorder] oturumu kaydedilmemiş kayıt siliniyor: "), longSettled},
        // Just after the session's end the service may still be storing it.
        {"404 soon after the session's end", FakeWebService::Answer::json(404, "{}"), true,
         QStringLiteral("[Agent.Recorder] oturum hizmette henüz yok — kayıt sonra yeniden denenecek: "), 0, true},
        {"dropped connection", FakeWebService::Answer::drop(), true,
         QStringLiteral("[Agent.Recorder] kayıt yüklenemedi: ")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QUuid id = QUuid::createUuid();
        const QString url = writeRecording(id, QStringLiteral("u1"));
        if (row.finishedSecsAgo > 0)
            setModified(url, clock.nowUtc().addSecs(-row.finishedSecsAgo));
        web.clearRequests();
        logs.clear();
        web.route("PUT", uploadPath(id), row.answer);

        openSession();
        ASSERT_TRUE(eventually([&] { return logged(row.log); }));
        EXPECT_EQ(exists(url), row.kept);
        EXPECT_EQ(exists(SessionRecorder::ownerFileURL(id)), row.kept);
        EXPECT_EQ(exists(SessionRecorder::notFoundNoteURL(id)), row.notFoundNoted);

        // A dropped connection may be tried again by the network layer itself.
        ASSERT_GE(uploads().size(), 1);
        const FakeWebService::Request put = uploads().first();
        EXPECT_EQ(put.header("Authorization"), "Bearer token-u1");
        EXPECT_TRUE(put.header("Content-Type").startsWith("multipart/form-data; boundary="));
        const auto info = platform::AudioFileInfo::read(url);
        if (row.kept) {
            ASSERT_TRUE(info);
            EXPECT_EQ(info->sampleRate, 24000);
            SessionRecorder::removeRecording(id); // the next row starts with a clean folder
        }
        controller->endSession();
        settle();
    }
    EXPECT_TRUE(recordingFiles().isEmpty()) << recordingFiles().join(QLatin1Char(' ')).toStdString();
}

// Left-overs older than seven days are deleted before any token is asked for;
// younger ones are uploaded; a file that is not finished audio is deleted.
TEST_F(RecordingUploadTest, SevenDayCutOffAndUnfinishedFiles)
{
    const QDateTime now = clock.nowUtc();
    const QUuid stale = QUuid::createUuid(), young = QUuid::createUuid(), justStale = QUuid::createUuid(),
                broken = QUuid::createUuid();
    const QString staleUrl = writeRecording(stale, QStringLiteral("u1"));
    const QString youngUrl = writeRecording(young, QStringLiteral("u1"));
    const QString justStaleUrl = writeRecording(justStale, QStringLiteral("u1"));
    setModified(staleUrl, now.addDays(-30));
    setModified(youngUrl, now.addSecs(-(6 * 86400 + 23 * 3600)));
    setModified(justStaleUrl, now.addSecs(-(7 * 86400 + 1)));
    const QString brokenUrl = SessionRecorder::fileURL(broken);
    {
        QFile file(brokenUrl);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x')); // a container without its index
    }
    // Left by a process that was killed while writing it.
    const QUuid killed = QUuid::createUuid();
    const QString killedUrl = SessionRecorder::fileURL(killed) + QStringLiteral(".part");
    {
        QFile file(killedUrl);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }

    // Signed out: the old files go, the others stay, nothing is sent or logged about them.
    setFlag(AgentCapabilities::recordConversationsKey, false);
    openSession();
    EXPECT_FALSE(exists(staleUrl));
    EXPECT_FALSE(exists(SessionRecorder::ownerFileURL(stale)));
    EXPECT_FALSE(exists(justStaleUrl));
    EXPECT_TRUE(exists(youngUrl));
    EXPECT_TRUE(exists(brokenUrl));
    EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Recorder] 7 günden eski kayıt siliniyor: ")), 2);
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Recorder] 7 günden eski kayıt siliniyor: ")
                       + stale.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(uploads().isEmpty());
    controller->endSession();

    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    openSession();
    ASSERT_TRUE(eventually([&] { return !exists(youngUrl) && !exists(brokenUrl); }));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Recorder] finalize edilmemiş kayıt siliniyor: ")
                       + broken.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Recorder] finalize edilmemiş kayıt siliniyor: ")
                       + killed.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_FALSE(exists(killedUrl));
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads().first().path, uploadPath(young));
    // About one second of audio; the encoder's priming may add a few frames.
    const QByteArray body = uploads().first().body;
    const qsizetype at = body.indexOf("name=\"duration_ms\"");
    ASSERT_GE(at, 0);
    const qint64 durationMs = body.mid(body.indexOf("\r\n\r\n", at) + 4, 8).split('\r').first().toLongLong();
    EXPECT_NEAR(double(durationMs), 1000.0, 100.0);
}

// Without the media module a left-over cannot be measured: it is neither
// sent nor taken for unfinished and deleted, and goes once the module is back.
TEST_F(RecordingUploadTest, LeftoversWaitForTheMediaModule)
{
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    const QString firstUrl = writeRecording(first, QStringLiteral("u1"));
    const QString secondUrl = writeRecording(second, QStringLiteral("u1"));
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    setFlag(AgentCapabilities::recordConversationsKey, false);

    platform::MediaModule::useFileForTesting(QDir::temp().filePath(QStringLiteral("absent/norvel-media.so")));
    const auto restore = qScopeGuard([] { platform::MediaModule::useFileForTesting({}); });
    openSession();
    ASSERT_TRUE(eventually([&] {
        return logged(QStringLiteral("[Agent.Recorder] kayıt yüklenmedi, sonraki açılışa kaldı: ses modülü (norvel-media.so) açılamadı: "));
    }));
    settle();
    EXPECT_TRUE(exists(firstUrl));
    EXPECT_TRUE(exists(secondUrl));
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_FALSE(logged(QStringLiteral("[Agent.Recorder] finalize edilmemiş kayıt siliniyor: ")));
    controller->endSession();
    settle();

    platform::MediaModule::useFileForTesting({});
    openSession();
    ASSERT_TRUE(eventually([&] { return !exists(firstUrl) && !exists(secondUrl); }));
    EXPECT_EQ(uploads().size(), 2);
}

// A left-over is measured off the main thread: the first measurement opens
// the media module, which costs tens of milliseconds. Here the workers are
// kept busy until the controller is gone; the measurement then runs, and its
// late answer touches nothing.
TEST_F(RecordingUploadTest, LeftoversAreMeasuredOffTheMainThread)
{
    const QUuid id = QUuid::createUuid();
    const QString url = writeRecording(id, QStringLiteral("u1"));
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    setFlag(AgentCapabilities::recordConversationsKey, false);
    // A module that is not there: the measurement says so in the log, from the thread it runs on.
    platform::MediaModule::useFileForTesting(QDir::temp().filePath(QStringLiteral("absent/norvel-media.so")));
    const auto restore = qScopeGuard([] { platform::MediaModule::useFileForTesting({}); });
    std::mutex mutex;
    QStringList lines;
    std::optional<bool> moduleTriedOnMainThread;
    platform::Log::setSink([&](const QString &line) {
        std::scoped_lock lock(mutex);
        lines << line;
        if (line.startsWith(QStringLiteral("[Media] ")))
            moduleTriedOnMainThread = QThread::currentThread() == qApp->thread();
    });
    const auto restoreSink =
        qScopeGuard([this] { platform::Log::setSink([this](const QString &l) { keepLogLine(l); }); });
    const auto loggedHere = [&](const QString &part) {
        std::scoped_lock lock(mutex);
        return !lines.filter(part).isEmpty();
    };

    QThreadPool &pool = *QThreadPool::globalInstance();
    QSemaphore gate;
    for (int i = 0; i < pool.maxThreadCount(); ++i)
        pool.start([&gate] { gate.tryAcquire(1, 10000); });
    openSession();
    controller.reset();
    gate.release(pool.maxThreadCount());
    pool.waitForDone();
    settle();

    {
        std::scoped_lock lock(mutex);
        ASSERT_TRUE(moduleTriedOnMainThread.has_value()) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(*moduleTriedOnMainThread);
    }
    EXPECT_FALSE(loggedHere(QStringLiteral("[Agent.Recorder] kayıt yüklenmedi")));
    EXPECT_FALSE(loggedHere(QStringLiteral("[Agent.Recorder] finalize edilmemiş kayıt siliniyor: ")));
    EXPECT_TRUE(exists(url));
    EXPECT_TRUE(uploads().isEmpty());
}

// A media module that cannot be opened leaves the sessions unrecorded: the
// panel's error line says so, once, and what to do, whatever the reason.
TEST_F(RecordingUploadTest, AnUnusableModuleIsShownOnceWithWhatToDo)
{
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    chooseModel();
    installModel();
    const auto restore = qScopeGuard([] { platform::MediaModule::useFileForTesting({}); });
    struct Row
    {
        const char *name;
        QString module;
    };
    const std::vector<Row> rows{
        {"missing", QDir::temp().filePath(QStringLiteral("absent/norvel-media.so"))},
        {"refused by its version", QStringLiteral(NORVEL_PLAIN_LIBRARY)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        platform::MediaModule::useFileForTesting(row.module);
        logs.clear();
        makeController();
        showReadyCoach();
        openSession();
        speak();
        // The panel hears of the failure before the recorder's thread logs it.
        ASSERT_TRUE(eventually([&] { return state().errorMessage() == moduleFailureText; }));
        ASSERT_TRUE(eventually([&] { return logged(QStringLiteral("[Agent.Recorder] dosya açılamadı: ")); }));

        // The next session is not recorded either; the line is not shown again.
        controller->endSession();
        settle();
        EXPECT_FALSE(state().errorMessage());
        openSession();
        speak();
        ASSERT_TRUE(eventually([&] { return loggedCount(QStringLiteral("[Agent.Recorder] dosya açılamadı: ")) == 2; }));
        settle();
        EXPECT_FALSE(state().errorMessage());
        controller->endSession();
        settle();
    }
}

// Found out while the panel cannot show it (no model yet, as on a fresh
// install, where the panel offers the model choice), the notice waits for
// the ready coach, which shows it once.
TEST_F(RecordingUploadTest, AnUnusableModuleFoundBeforeAModelIsThereIsShownOnceTheCoachIsReady)
{
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    const auto restore = qScopeGuard([] { platform::MediaModule::useFileForTesting({}); });
    platform::MediaModule::useFileForTesting(QDir::temp().filePath(QStringLiteral("absent/norvel-media.so")));
    makeController();
    showReadyCoach();
    ASSERT_EQ(state().onboardingStage(), AgentState::OnboardingStage::needsModel);
    openSession();
    speak();
    ASSERT_TRUE(eventually([&] { return logged(QStringLiteral("[Agent.Recorder] dosya açılamadı: ")); }));
    settle();
    EXPECT_FALSE(state().errorMessage());
    controller->endSession();
    settle();

    // The model installed: the next session opens on the ready coach.
    chooseModel();
    installModel();
    state().setModelStorageStamp(clock.nowUtc());
    ASSERT_EQ(state().onboardingStage(), AgentState::OnboardingStage::ready);
    openSession();
    EXPECT_EQ(state().errorMessage(), moduleFailureText);
    controller->endSession();
    settle();
    openSession();
    EXPECT_FALSE(state().errorMessage());
    controller->endSession();
    settle();
}

// Left-overs go one after another, all with the one token fetched for the
// batch, in the order the folder lists them.
TEST_F(RecordingUploadTest, LeftoversUploadInSequenceWithOneToken)
{
    // Every token request refreshes: each fetch would get a token of its own.
    // (Requests may still come while the fixture tears down: the handlers own their state.)
    auto refreshes = std::make_shared<int>(0);
    web.route("POST", QStringLiteral("/v1/token"), [refreshes](const FakeWebService::Request &) {
        ++*refreshes;
        return FakeWebService::Answer::json(
            200, QByteArray(R"({"id_token":"fresh-)") + QByteArray::number(*refreshes)
                     + R"(","refresh_token":"r","expires_in":"30","user_id":"u1"})");
    });
    std::vector<QString> urls;
    for (int i = 0; i < 3; ++i)
        urls.push_back(writeRecording(QUuid::createUuid(), QStringLiteral("u1")));
    std::vector<QString> listed;
    for (const auto &[id, url] : SessionRecorder::pendingRecordings())
        listed.push_back(uploadPath(id));

    // Each upload is answered late; when the next one arrives, the one before
    // must be answered and its file gone.
    auto previousDone = std::make_shared<QList<bool>>();
    web.setFallback([previousDone, urls](const FakeWebService::Request &request) {
        if (request.method != "PUT")
            return FakeWebService::Answer::json(404, "{}");
        int gone = 0;
        for (const QString &url : urls)
            gone += exists(url) ? 0 : 1;
        *previousDone << (gone == int(previousDone->size()));
        FakeWebService::Answer answer = FakeWebService::Answer::json(200, "{}");
        answer.delayMs = 150;
        return answer;
    });

    signInAs(QStringLiteral("u1"), QStringLiteral("stale"), 30);
    setFlag(AgentCapabilities::recordConversationsKey, false);
    openSession();
    // Another session start while the batch runs sends none of them again.
    ASSERT_TRUE(eventually([&] { return uploads().size() == 1; }));
    controller->endSession();
    openSession();
    ASSERT_TRUE(eventually([&] { return loggedCount(QStringLiteral("kayıt yüklendi (")) == 3; }));
    settle();

    const auto puts = uploads();
    ASSERT_EQ(puts.size(), 3);
    std::vector<QString> order;
    for (const auto &put : puts)
        order.push_back(put.path);
    EXPECT_EQ(order, listed);
    EXPECT_EQ(*previousDone, (QList<bool>{true, true, true}));
    for (const auto &put : puts)
        EXPECT_EQ(put.header("Authorization"), puts.first().header("Authorization"));
    EXPECT_TRUE(puts.first().header("Authorization").startsWith("Bearer fresh-"));
    for (const QString &url : urls)
        EXPECT_FALSE(exists(url));

    // Done: a later session start finds nothing to send.
    controller->endSession();
    web.clearRequests();
    openSession();
    EXPECT_TRUE(uploads().isEmpty());
}

// The session's own recording: finished at the end, sent after the last
// summary save has been answered, then deleted; not sent when recording was
// switched off meanwhile; nothing at all without audio.
TEST_F(RecordingUploadTest, SessionRecordingGoesAfterItsSave)
{
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    // The save is held back: the recording must wait for it.
    web.hold("POST", QString::fromLatin1(sessionsPath));
    openSession();
    const QUuid id = controller->currentSessionId();
    ASSERT_TRUE(controller->recorder());
    speak();
    state().appendUser(QStringLiteral("hello"));
    state().appendAssistant(QStringLiteral("hi there"));
    controller->endSession();
    EXPECT_FALSE(controller->recorder());
    // A new session starts while the finished file waits for the save: its
    // scan of left-overs leaves the file to the session that made it.
    ASSERT_TRUE(eventually([&] {
        return exists(SessionRecorder::fileURL(id)) && web.heldCount("POST", QString::fromLatin1(sessionsPath)) == 1;
    }));
    openSession();
    test::spin(300);
    EXPECT_TRUE(uploads().isEmpty()) << "sent before its session was saved";

    web.release("POST", QString::fromLatin1(sessionsPath));
    ASSERT_TRUE(eventually([&] { return logged(QStringLiteral("kayıt yüklendi (")); }));
    controller->endSession();
    test::spin(300);
    EXPECT_EQ(uploads().size(), 1);

    const auto requests = web.requests();
    qsizetype postAt = -1, putAt = -1;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (requests[i].method == "POST" && requests[i].path == QString::fromLatin1(sessionsPath) && postAt < 0)
            postAt = i;
        if (requests[i].method == "PUT")
            putAt = i;
    }
    ASSERT_GE(postAt, 0);
    ASSERT_GT(putAt, postAt);
    EXPECT_EQ(requests[putAt].path, uploadPath(id));
    EXPECT_TRUE(recordingFiles().isEmpty());

    // Recording switched off before the end: deleted, never sent.
    web.clearRequests();
    openSession();
    speak();
    setFlag(AgentCapabilities::recordConversationsKey, false);
    controller->endSession();
    settle();
    setFlag(AgentCapabilities::recordConversationsKey, true);
    ASSERT_TRUE(eventually([&] { return recordingFiles().isEmpty(); }));
    openSession();
    controller->endSession();
    settle();
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_TRUE(recordingFiles().isEmpty());
}

// A recording belongs to the account that made it: not sent while another
// account is signed in, sent once that account is back.
TEST_F(RecordingUploadTest, RecordingOfOneAccountWaitsForIt)
{
    signInAs(QStringLiteral("userA"), QStringLiteral("token-a"));
    openSession();
    const QUuid id = controller->currentSessionId();
    speak();
    // The service has A's session from its first exchange.
    ASSERT_TRUE(saveExchange());

    // A signs out in the middle of the session: nothing more is saved or
    // sent, the recording is finished and kept for A.
    auth->signOut();
    controller->handleAuthChange();
    EXPECT_FALSE(state().isSessionActive());
    EXPECT_FALSE(controller->recorder());
    ASSERT_TRUE(eventually([&] { return exists(SessionRecorder::fileURL(id)); }));
    EXPECT_EQ(SessionRecorder::owner(id), QStringLiteral("userA"));

    // B's sessions leave A's recording alone.
    signInAs(QStringLiteral("userB"), QStringLiteral("token-b"));
    openSession();
    controller->endSession();
    openSession();
    settle();
    test::spin(200);
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_TRUE(exists(SessionRecorder::fileURL(id)));
    controller->endSession();

    // A again: uploaded with A's token, once.
    auth->signOut();
    controller->handleAuthChange();
    signInAs(QStringLiteral("userA"), QStringLiteral("token-a2"));
    openSession();
    ASSERT_TRUE(eventually([&] { return !exists(SessionRecorder::fileURL(id)); }));
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads().first().path, uploadPath(id));
    EXPECT_EQ(uploads().first().header("Authorization"), "Bearer token-a2");
    EXPECT_EQ(saves().size(), 1);
    EXPECT_FALSE(exists(SessionRecorder::ownerFileURL(id)));
}

// A sign-out leaves the session unsaved. Its recording is kept for the
// account only when the service has the session, or may have: a save was
// answered, its answer was lost, or a gateway answered 5xx (the service
// behind it may have stored the session). One whose session the service
// never got (no save, or only refusals) would be refused at every start, so
// it goes at once, with a log line. A save still on its way at the sign-out
// is waited for. A kept recording the service then answers 404 for goes too.
TEST_F(RecordingUploadTest, ASignOutKeepsARecordingOnlyForASessionTheServiceHas)
{
    const QString sessions = QString::fromLatin1(sessionsPath);
    enum class Save { none, exchange, heldAcrossSignOut };
    struct Row
    {
        const char *name;
        Save save;
        // The status of the save's answer (0: the connection goes instead).
        int status;
        // The service stores the session before it answers.
        bool stored;
        bool kept;
    };
    const std::vector<Row> rows{
        {"no exchange saved", Save::none, 0, false, false},
        {"an exchange saved", Save::exchange, 200, true, true},
        {"a save answered after the sign-out", Save::heldAcrossSignOut, 200, true, true},
        {"a save held across the sign-out, then refused", Save::heldAcrossSignOut, 400, false, false},
        {"a save refused", Save::exchange, 400, false, false},
        {"a save whose answer was lost", Save::exchange, 0, true, true},
        {"a save answered 502 after the service stored it", Save::exchange, 502, true, true},
        {"a save answered 504 after the service stored it", Save::exchange, 504, true, true},
        {"a save answered 500 the service did not store", Save::exchange, 500, false, true},
    };
    makeController();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        acceptSessionSaves();
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
        openSession();
        const QUuid id = controller->currentSessionId();
        const QString file = SessionRecorder::fileURL(id);
        const QString deleted = unsavedLine(id);
        speak();
        answerSaves(row.status, row.stored);

        switch (row.save) {
        case Save::none:
            break;
        case Save::exchange:
            ASSERT_TRUE(saveExchange());
            break;
        case Save::heldAcrossSignOut:
            web.hold("POST", sessions);
            state().appendUser(QStringLiteral("hello"));
            controller->persistSession();
            ASSERT_TRUE(eventually([&] { return web.heldCount("POST", sessions) == 1; }));
            break;
        }

        const qsizetype savesBeforeSignOut = saves().size();
        auth->signOut();
        controller->handleAuthChange();
        EXPECT_FALSE(controller->recorder());
        if (row.save == Save::heldAcrossSignOut) {
            // Finished, and kept while the save may still give it its session.
            ASSERT_TRUE(eventually([&] { return exists(file); }));
            settle();
            EXPECT_TRUE(exists(file));
            EXPECT_FALSE(logged(deleted));
            web.release("POST", sessions);
        }
        ASSERT_TRUE(eventually([&] { return !AgentControllerTestAccess::holdsRecording(*controller, id); }));
        EXPECT_EQ(exists(file), row.kept);
        EXPECT_EQ(exists(SessionRecorder::ownerFileURL(id)), row.kept);
        EXPECT_EQ(loggedCount(deleted), row.kept ? 0 : 1);
        // The sign-out itself saves nothing.
        EXPECT_EQ(saves().size(), savesBeforeSignOut);

        // The account's next session start, once the session's saves are
        // long settled: a kept recording is sent once, and taken when the
        // service has its session; refused with 404 it goes.
        if (row.kept)
            settleLongAgo(id);
        web.clearRequests();
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
        openSession();
        if (row.kept) {
            ASSERT_TRUE(eventually([&] { return !exists(file); }));
            ASSERT_EQ(uploads().size(), 1);
            EXPECT_EQ(uploads().first().path, uploadPath(id));
            EXPECT_EQ(logged(QStringLiteral("[Agent.Recorder] kayıt yüklendi (")), row.stored);
            EXPECT_EQ(loggedCount(deleted), row.stored ? 0 : 1);
        } else {
            settle();
            test::spin(200);
            EXPECT_TRUE(uploads().isEmpty());
        }
        controller->endSession();
        settle();
        auth->signOut();
        controller->handleAuthChange();
        logs.clear();
    }
    EXPECT_TRUE(recordingFiles().isEmpty()) << recordingFiles().join(QLatin1Char(' ')).toStdString();
}

// A session's end applies the sign-out's rule: its recording is sent once
// every save of the session has ended, only when the service has the
// session or may have; one whose session it never got (only refusals, no
// token to save with, nothing to save) goes with the session, logged. A
// recording the service answers "session not found" for right after an
// uncertain save is kept, sent by no start until the session's saves are
// long settled, then once more, and let go if the service still does not
// have the session. Nothing is left for later starts to send again.
TEST_F(RecordingUploadTest, ASessionEndSendsARecordingOnlyForASessionTheServiceMayHave)
{
    const QString sessions = QString::fromLatin1(sessionsPath);
    struct Row
    {
        const char *name;
        // The status the saves are answered with (0: no exchange to save).
        int status;
        // The service stores the session before it answers.
        bool stored;
        // The token has run out, and its refresh fails: nothing can be sent.
        bool offline;
        // The recording is sent at the end, and then taken.
        bool sent;
        bool taken;
        // An exchange's save, answered with status after the end's own save
        // was refused (400).
        bool exchangeHeldPastTheEnd = false;
    };
    const std::vector<Row> rows{
        {"saves answered", 200, true, false, true, true},
        {"saves answered 504 after the service stored them", 504, true, false, true, true},
        {"saves answered 500, nothing stored", 500, false, false, true, false},
        {"saves refused", 400, false, false, false, false},
        {"saves unauthorised", 401, false, false, false, false},
        {"no exchange to save", 0, false, false, false, false},
        {"no token at the end", 200, true, true, false, false},
        {"an exchange's save answered after the end's save was refused", 200, true, false, true, true, true},
    };
    web.route("POST", QStringLiteral("/v1/token"), FakeWebService::Answer::json(400, R"({"error":"TOKEN_EXPIRED"})"));
    makeController();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        answerSaves(row.status ? row.status : 200, row.stored);
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"), row.offline ? 30 : 86400);
        openSession();
        const QUuid id = controller->currentSessionId();
        const QString deleted = unsavedLine(id);
        speak();
        if (row.exchangeHeldPastTheEnd) {
            // The exchange's save is answered only after the end's save,
            // which the service refuses.
            web.hold("POST", sessions);
            state().appendUser(QStringLiteral("hello"));
            state().appendAssistant(QStringLiteral("hi there"));
            controller->persistSession();
            ASSERT_TRUE(eventually([&] { return web.heldCount("POST", sessions) == 1; }));
            web.stopHolding("POST", sessions);
            answerSaves(400, false);
            state().appendUser(QStringLiteral("bye"));
        } else if (row.status != 0) {
            state().appendUser(QStringLiteral("hello"));
            state().appendAssistant(QStringLiteral("hi there"));
        }
        web.clearRequests();
        logs.clear();
        controller->endSession();
        if (row.exchangeHeldPastTheEnd) {
            // The end's save refused, the exchange's still out: the service
            // may yet have the session, and the recording waits for it.
            ASSERT_TRUE(eventually([&] { return saves().size() == 1 && !controller->isSavingSession(); }));
            settle();
            test::spin(200);
            EXPECT_TRUE(AgentControllerTestAccess::holdsRecording(*controller, id));
            EXPECT_FALSE(logged(deleted));
            EXPECT_TRUE(uploads().isEmpty());
            web.release("POST", sessions);
        }
        ASSERT_TRUE(eventually([&] { return !AgentControllerTestAccess::holdsRecording(*controller, id); }));
        // Sent and not taken: the service may still be storing the session.
        const bool waits = row.sent && !row.taken;
        EXPECT_EQ(exists(SessionRecorder::fileURL(id)), waits);
        EXPECT_EQ(exists(SessionRecorder::ownerFileURL(id)), waits);
        EXPECT_EQ(uploads().size(), row.sent ? 1 : 0);
        EXPECT_EQ(logged(QStringLiteral("[Agent.Recorder] kayıt yüklendi (")), row.taken);
        EXPECT_EQ(loggedCount(deleted), row.sent ? 0 : 1);
        EXPECT_EQ(logged(notYetLine(id)), waits);
        EXPECT_FALSE(logged(QStringLiteral("[Agent.Recorder] token yok")));

        // Later starts find nothing of it to send while its saves may still
        // be settling.
        for (int start = 0; start < 2; ++start) {
            web.clearRequests();
            openSession();
            settle();
            test::spin(200);
            EXPECT_TRUE(uploads().isEmpty());
            controller->endSession();
            settle();
        }
        if (waits) {
            // Once they are long settled, a start sends it once more; still
            // unknown to the service, it goes.
            settleLongAgo(id);
            web.clearRequests();
            openSession();
            ASSERT_TRUE(eventually([&] { return !exists(SessionRecorder::fileURL(id)); }));
            ASSERT_EQ(uploads().size(), 1);
            EXPECT_EQ(uploads().first().path, uploadPath(id));
            EXPECT_EQ(loggedCount(deleted), 1);
            EXPECT_FALSE(exists(SessionRecorder::notFoundNoteURL(id)));
            controller->endSession();
            settle();
        }
        auth->signOut();
        controller->handleAuthChange();
    }
    EXPECT_TRUE(recordingFiles().isEmpty()) << recordingFiles().join(QLatin1Char(' ')).toStdString();
}

// At quit the rule holds as far as the quit can know: a recording whose
// session's saves were all refused goes with it; one whose save the quit
// stopped (it may have reached the service), or whose save is still running
// when the quit decides, stays for the next start. That start sends it once:
// taken when the service has the session, let go when it still does not
// once the session's saves are long settled.
TEST_F(RecordingUploadTest, AQuitKeepsARecordingWhileItsSessionMayBeAtTheService)
{
    const QString sessions = QString::fromLatin1(sessionsPath);
    enum class AtQuit { refused, stoppedByTheQuit, stillRunning };
    struct Row
    {
        const char *name;
        AtQuit save;
        bool keptForNextStart;
        // The service has the session by the next start.
        bool stored;
    };
    const std::vector<Row> rows{
        {"saves refused before the quit", AtQuit::refused, false, false},
        {"the save stopped by the quit", AtQuit::stoppedByTheQuit, true, false},
        {"a save still running when the quit decides", AtQuit::stillRunning, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
        openSession();
        const QUuid id = controller->currentSessionId();
        const QString file = SessionRecorder::fileURL(id);
        const QString deleted = unsavedLine(id);
        speak();
        web.route("POST", sessions, FakeWebService::Answer::json(400, "bad"));
        if (row.save == AtQuit::refused)
            ASSERT_TRUE(saveExchange());
        else
            web.hold("POST", sessions);

        // The quit's steps, with the controller still holding the open
        // recording: what its session's saves found out decides.
        state().appendUser(QStringLiteral("bye"));
        if (row.save != AtQuit::refused) {
            controller->persistSession();
            ASSERT_TRUE(eventually([&] { return web.heldCount("POST", sessions) == 1; }));
        }
        // A save still running has outlasted the quit's bounded wait for it.
        if (row.save != AtQuit::stillRunning)
            controller->endSessionSavesOnTerminate();
        controller->finalizeRecordingOnTerminate();
        EXPECT_FALSE(controller->recorder());
        EXPECT_EQ(exists(file), row.keptForNextStart);
        EXPECT_EQ(loggedCount(deleted), row.keptForNextStart ? 0 : 1);

        // The process ends here: the controller goes without its tasks running.
        controller.reset();
        web.release("POST", sessions);
        if (row.stored)
            serviceSessions->insert(id.toString(QUuid::WithoutBraces).toUpper());
        else if (row.keptForNextStart)
            settleLongAgo(id); // the next start comes long after
        acceptSessionSaves();
        makeController();
        web.clearRequests();
        openSession();
        if (row.keptForNextStart) {
            ASSERT_TRUE(eventually([&] { return !exists(file); }));
            EXPECT_EQ(uploads().size(), 1);
        } else {
            settle();
            test::spin(200);
            EXPECT_TRUE(uploads().isEmpty());
        }
        EXPECT_EQ(logged(QStringLiteral("[Agent.Recorder] kayıt yüklendi (")), row.stored);
        EXPECT_EQ(loggedCount(deleted), row.stored ? 0 : 1);
        controller->endSession();
        settle();
        logs.clear();
    }
    EXPECT_TRUE(recordingFiles().isEmpty()) << recordingFiles().join(QLatin1Char(' ')).toStdString();
}

// The quit sets off no upload of a recording: the save it cut short may
// still be on its way to being stored, and an upload now would find no
// session. Whether the session ended just before the quit or with it, the
// recording is closed and kept, untouched by the service, and the next start
// sends it once the service has the session.
TEST_F(RecordingUploadTest, TheQuitSendsNoRecordingWhileASaveItCutMayStillBeStored)
{
    const QString sessions = QString::fromLatin1(sessionsPath);
    for (const bool endedByTheQuit : {false, true}) {
        SCOPED_TRACE(endedByTheQuit ? "the session ended by the quit" : "the session ended just before the quit");
        web.clearRequests();
        signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
        openSession();
        const QUuid id = controller->currentSessionId();
        const QString file = SessionRecorder::fileURL(id);
        speak();
        // The service is slow to store the session: not before the quit.
        web.route("POST", sessions, FakeWebService::Answer::json(200, R"({"id":"srv-1"})"));
        web.hold("POST", sessions);
        state().appendUser(QStringLiteral("hello"));
        state().appendAssistant(QStringLiteral("hi there"));
        if (!endedByTheQuit) {
            controller->endSession();
            ASSERT_TRUE(eventually([&] { return web.heldCount("POST", sessions) == 1; }));
        }

        // The delegate's quit steps; the end's save outlasts its moment.
        controller->endTranscriptionOnTerminate();
        controller->endUtterancesOnTerminate();
        controller->endSession();
        ASSERT_TRUE(eventually([&] { return web.heldCount("POST", sessions) == 1; }));
        controller->endSessionSavesOnTerminate();
        controller->finalizeRecordingOnTerminate();
        controller->endUploadsOnTerminate();
        // Whatever the quit set off has run its course.
        settle();
        test::spin(300);
        EXPECT_TRUE(uploads().isEmpty());
        EXPECT_TRUE(exists(file));
        EXPECT_TRUE(platform::AudioFileInfo::read(file));
        EXPECT_FALSE(exists(SessionRecorder::notFoundNoteURL(id)));
        EXPECT_TRUE(logged(QStringLiteral("[Agent.Recorder] çıkış — kayıt gönderilmedi, sonraki açılışta yüklenecek")));
        EXPECT_FALSE(logged(QStringLiteral("[Agent.Recorder] kayıt yüklen")));
        EXPECT_FALSE(logged(unsavedLine(id)));

        // The process ends here; the service stores the session it was sent.
        controller.reset();
        web.release("POST", sessions);
        serviceSessions->insert(id.toString(QUuid::WithoutBraces).toUpper());
        makeController();
        web.clearRequests();
        openSession();
        ASSERT_TRUE(eventually([&] { return !exists(file); }));
        ASSERT_EQ(uploads().size(), 1);
        EXPECT_EQ(uploads().first().path, uploadPath(id));
        EXPECT_TRUE(logged(QStringLiteral("[Agent.Recorder] kayıt yüklendi (")));
        controller->endSession();
        settle();
        logs.clear();
    }
    EXPECT_TRUE(recordingFiles().isEmpty()) << recordingFiles().join(QLatin1Char(' ')).toStdString();
}

// The quit comes while an upload waits for its token's refresh at the
// identity provider: the quit stops the refresh with the upload, so the
// upload's task has ended when the quit steps return (nothing left
// suspended once the loop stops), nothing is sent, and the recording stays
// for the next start. For a session's own upload and for left-overs.
TEST_F(RecordingUploadTest, TheQuitStopsAnUploadWaitingForItsTokenRefresh)
{
    const QString tokenPath = QStringLiteral("/v1/token");
    for (const bool leftOver : {false, true}) {
        SCOPED_TRACE(leftOver ? "left-overs at a session start" : "a session's end");
        makeController();
        // Every token request refreshes; the identity provider answers, then
        // keeps the upload's refresh back.
        web.route("POST", tokenPath,
                  FakeWebService::Answer::json(
                      200, R"({"id_token":"fresh","refresh_token":"r","expires_in":"30","user_id":"u1"})"));
        signInAs(QStringLiteral("u1"), QStringLiteral("stale"), 30);
        QUuid id;
        if (leftOver) {
            id = QUuid::createUuid();
            writeRecording(id, QStringLiteral("u1"));
            setFlag(AgentCapabilities::recordConversationsKey, false);
            web.hold("POST", tokenPath);
            openSession();
            // The profile's refresh and the left-overs' one.
            ASSERT_TRUE(eventually([&] { return web.heldCount("POST", tokenPath) == 2; }));
        } else {
            openSession();
            id = controller->currentSessionId();
            speak();
            state().appendUser(QStringLiteral("hello"));
            web.hold("POST", QString::fromLatin1(sessionsPath));
            controller->endSession();
            ASSERT_TRUE(eventually([&] { return web.heldCount("POST", QString::fromLatin1(sessionsPath)) == 1; }));
            web.hold("POST", tokenPath);
            web.release("POST", QString::fromLatin1(sessionsPath));
            ASSERT_TRUE(eventually([&] { return web.heldCount("POST", tokenPath) == 1; }));
        }
        ASSERT_TRUE(AgentControllerTestAccess::holdsRecording(*controller, id));

        controller->endSessionSavesOnTerminate();
        controller->finalizeRecordingOnTerminate();
        controller->endUploadsOnTerminate();
        EXPECT_FALSE(AgentControllerTestAccess::holdsRecording(*controller, id));
        EXPECT_TRUE(logged(
            QStringLiteral("[Agent.Recorder] çıkış — süren yükleme durduruldu, kayıt sonraki açılışta yüklenecek")));

        controller.reset();
        web.release("POST", tokenPath);
        settle();
        EXPECT_TRUE(uploads().isEmpty());
        EXPECT_TRUE(exists(SessionRecorder::fileURL(id)));
        SessionRecorder::removeRecording(id);
        setFlag(AgentCapabilities::recordConversationsKey, true);
        web.clearRequests();
        logs.clear();
    }
}

// A recording whose owner note is there but cannot be read belongs to an
// account nobody can name: it is kept, not sent with whoever is signed in,
// until the age limit removes it. One without a note goes with the session.
TEST_F(RecordingUploadTest, AnUnreadableOwnerNoteKeepsTheRecording)
{
    const QUuid unreadable = QUuid::createUuid();
    const QUuid unowned = QUuid::createUuid();
    writeRecording(unreadable, QStringLiteral("someone"));
    writeRecording(unowned);
    {
        QFile note(SessionRecorder::ownerFileURL(unreadable));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
        note.write(QByteArray(8192, 'x')); // no account's id
    }
    ASSERT_EQ(SessionRecorder::owner(unreadable), std::nullopt);

    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    openSession();
    ASSERT_TRUE(eventually([&] { return !exists(SessionRecorder::fileURL(unowned)); }));
    test::spin(200);
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads().first().path, uploadPath(unowned));
    EXPECT_TRUE(exists(SessionRecorder::fileURL(unreadable)));

    // Past the age limit it goes, unsent.
    controller->endSession();
    setModified(SessionRecorder::fileURL(unreadable), clock.nowUtc().addSecs(-8 * 86400));
    openSession();
    ASSERT_TRUE(eventually([&] { return !exists(SessionRecorder::fileURL(unreadable)); }));
    EXPECT_EQ(uploads().size(), 1);
}

// At quit the open recording is closed at once, without the event loop, and
// the next start uploads it, once.
TEST_F(RecordingUploadTest, QuitFinishesTheRecordingForTheNextStart)
{
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    openSession();
    const QUuid id = controller->currentSessionId();
    speak();
    ASSERT_TRUE(saveExchange());
    controller->endSession();
    controller->finalizeRecordingOnTerminate();
    const auto info = platform::AudioFileInfo::read(SessionRecorder::fileURL(id));
    ASSERT_TRUE(info);
    EXPECT_EQ(SessionRecorder::owner(id), QStringLiteral("u1"));

    // The process ends here: the controller goes without its tasks running.
    controller.reset();
    makeController();
    web.clearRequests();
    openSession();
    ASSERT_TRUE(eventually([&] { return !exists(SessionRecorder::fileURL(id)); }));
    controller->endSession();
    openSession();
    settle();
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads().first().path, uploadPath(id));
}

// The data wipe ends the session with nothing saved or sent and the recording gone.
TEST_F(RecordingUploadTest, DiscardedSessionLeavesNothing)
{
    signInAs(QStringLiteral("u1"), QStringLiteral("token-u1"));
    openSession();
    speak();
    state().appendUser(QStringLiteral("secret"));
    controller->discardSession();
    EXPECT_FALSE(state().isSessionActive());
    EXPECT_TRUE(state().history().isEmpty());
    EXPECT_FALSE(controller->recorder());
    settle();
    test::spin(200);
    EXPECT_TRUE(saves().isEmpty());
    EXPECT_TRUE(uploads().isEmpty());
    ASSERT_TRUE(eventually([&] { return recordingFiles().isEmpty(); }));
}

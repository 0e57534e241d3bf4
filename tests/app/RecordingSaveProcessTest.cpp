// The real program's coach sessions when the service does not take their
// saves: a recording whose session the service never got is sent at most
// once and then let go, never again at the following popover openings.
#include "RecordingProgramTest.h"
#include "support/TestUtil.h"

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
    Program norvel(QStringLiteral(NORVEL_BINARY), {}, env);
    openPopoverByShortcut(norvel);
    // The welcome goes into the session's recording.
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Recorder] segment"))) << norvel.output().toStdString();
    const QString id = openRecordingId();
    ASSERT_FALSE(id.isEmpty()) << norvel.output().toStdString();

    // Closed: the session ends, its save fails with 500 (the service may
    // have it), the recording is sent, refused with 404, and let go.
    keyboard.type(0, 0x100 | 0x800);
    ASSERT_TRUE(norvel.waitForLine(letGo + id, 30000)) << norvel.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); })) << recordings().join(u' ').toStdString();
    ASSERT_EQ(uploads().size(), 1) << norvel.output().toStdString();

    // The following openings (each a session of its own, let go the same
    // way) never send that recording again.
    for (int opening = 0; opening < 3; ++opening) {
        togglePopover(norvel, opened);
        spin(500);
        togglePopover(norvel, letGo);
    }
    int sentForIt = 0;
    for (const auto &request : uploads())
        sentForIt += request.path.contains(id) ? 1 : 0;
    EXPECT_EQ(sentForIt, 1) << norvel.output().toStdString();
    // Every upload was a session's own, once.
    QSet<QString> paths;
    for (const auto &request : uploads())
        paths.insert(request.path);
    EXPECT_EQ(paths.size(), uploads().size()) << norvel.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); })) << recordings().join(u' ').toStdString();
    terminateAndExpectCleanQuit(norvel);
}

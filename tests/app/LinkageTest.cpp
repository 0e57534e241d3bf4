// FFmpeg costs every start tens of milliseconds and a hundred-odd shared
// objects, libespeak-ng its own audio output libraries; the programs open them when
// a recording or a voice first needs them, so neither may load them at start,
// directly or through another library.
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"

#include "InstalledPrograms.h"
#include "Program.h"
#include "support/TestUtil.h"
#include "support/devservice/DevService.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

using namespace norvel;
using namespace norvel::test;

namespace {

QString sharedObjectsOf(const QString &program)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    ldd.waitForFinished(30000);
    return QString::fromLocal8Bit(ldd.readAllStandardOutput());
}

} // namespace

TEST(Linkage, ProgramsStartWithoutFfmpegOrEspeak)
{
    for (const QString &program : {QStringLiteral(NORVEL_BINARY), QStringLiteral(NORVEL_SHARE_BINARY)}) {
        SCOPED_TRACE(program.toStdString());
        const QString objects = sharedObjectsOf(program);
        ASSERT_TRUE(objects.contains(QStringLiteral("libQt6Core"))) << objects.toStdString();
        for (const char *library :
             {"libavcodec", "libavformat", "libavfilter", "libavutil", "libswresample", "libespeak-ng", "libpcaudio"})
            EXPECT_FALSE(objects.contains(QLatin1String(library))) << library;
    }
}

// Not linking FFmpeg is not enough: nothing in the start may open the media
// module either. What the running program holds once its launch work has
// settled, signed in, tells: read right after the start, a load queued for a
// moment later would pass unseen.
TEST(Linkage, StartedProgramHoldsNoFfmpeg)
{
    DevService service;
    ASSERT_TRUE(service.listen());
    StoredAuth auth;
    auth.idToken = QStringLiteral("dev-token-linkage");
    auth.userId = QStringLiteral("dev-user");
    auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
    auth.refreshToken = QStringLiteral("dev-refresh-linkage");
    ASSERT_TRUE(Keychain::save(auth.encode()));

    Program norvel(QStringLiteral(NORVEL_BINARY), {}, norvelEnvironment(service.origin()));
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] başladı"))) << norvel.output().toStdString();
    // Both launch tasks have come round: the coach's set-up checks, the settings pull.
    ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Agent.Controller] izinler: "))) << norvel.output().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto &request : service.requests())
                if (request.path == QStringLiteral("/api/v1/me/settings"))
                    return true;
            return false;
        },
        20000));
    // The last of the launch work: the permission poll that set-up starts
    // ticks once and stops, everything being granted. Without a chosen model
    // each refresh says so: set-up's, the sign-in handler's, then the tick's.
    const QString refreshed = QStringLiteral("[Agent.Controller] konuşma modeli seçilmedi — indirme başlatılmıyor");
    ASSERT_TRUE(waitUntil([&] { return norvel.count(refreshed) >= 3; }, 20000)) << norvel.output().toStdString();
    const QString mapped = mappedFiles(norvel.pid());
    ASSERT_TRUE(mapped.contains(QStringLiteral("libQt6Core"))) << mapped.toStdString();
    for (const char *object : {"norvel-media.so", "libavcodec", "libavformat", "libavfilter", "libswresample"})
        EXPECT_FALSE(mapped.contains(QLatin1String(object))) << object;
}

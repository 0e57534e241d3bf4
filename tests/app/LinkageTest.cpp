// FFmpeg costs every start tens of milliseconds and a hundred-odd shared
// objects, libespeak-ng its own audio output libraries; the programs open them when
// a recording or a voice first needs them, so neither may load them at start,
// directly or through another library.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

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

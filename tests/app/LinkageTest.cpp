// FFmpeg costs every start tens of milliseconds and a hundred-odd shared
// objects; the programs open it through the media module when a recording
// needs it, so neither may load it at start, directly or through a library.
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

TEST(Linkage, ProgramsStartWithoutFfmpeg)
{
    for (const QString &program : {QStringLiteral(NORVEL_BINARY), QStringLiteral(NORVEL_SHARE_BINARY)}) {
        SCOPED_TRACE(program.toStdString());
        const QString objects = sharedObjectsOf(program);
        ASSERT_TRUE(objects.contains(QStringLiteral("libQt6Core"))) << objects.toStdString();
        for (const char *library : {"libavcodec", "libavformat", "libavfilter", "libavutil", "libswresample"})
            EXPECT_FALSE(objects.contains(QLatin1String(library))) << library;
    }
}

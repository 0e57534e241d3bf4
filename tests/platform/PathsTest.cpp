#include "platform/Paths.h"
#include "platform/UrlHandoff.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvel;
namespace Paths = platform::Paths;

namespace {

constexpr uid_t kNobody = 65534;

struct stat statOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

bool isPrivateFolder(const QString &path)
{
    const struct stat st = statOf(path);
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

bool giveAway(const QString &path) { return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0; }

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// A folder is made this user's alone, or refused when it cannot be.
TEST(PathsTest, PrivateFolderIsThisUsersAlone)
{
    const struct
    {
        const char *name;
        // Prepares the path; false when this machine cannot (giving a file away needs root).
        std::function<bool(const QString &path)> prepare;
        bool accepted;
    } table[] = {
        {"new, below a new folder", [](const QString &) { return true; }, true},
        {"own folder", [](const QString &path) { return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0; }, true},
        {"own folder open to others",
         [](const QString &path) { return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0777) == 0; },
         true},
        {"folder of another user", [](const QString &path) { return QDir().mkpath(path) && giveAway(path); }, false},
        {"link to an own folder",
         [](const QString &path) {
             const QString target = path + QStringLiteral("-target");
             return QDir().mkpath(target) && QFile::link(target, path);
         },
         false},
        {"a file", [](const QString &path) {
             QDir().mkpath(QFileInfo(path).path());
             QFile file(path);
             return file.open(QIODevice::WriteOnly);
         },
         false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString path = base.filePath(QStringLiteral("cache/norvel/runtime"));
        if (!row.prepare(path)) {
            ASSERT_NE(::getuid(), 0u) << "could not prepare the folder";
            continue;
        }
        EXPECT_EQ(Paths::ensurePrivateDir(path), row.accepted);
        if (row.accepted) {
            EXPECT_TRUE(isPrivateFolder(path));
        }
        (void)!::lchown(QFile::encodeName(path).constData(), ::getuid(), ::getgid());
    }
}

// Without a runtime folder from the session, another user who made
// /tmp/norvel-runtime-<uid> first keeps no Norvel from starting: its folder
// is of its own, in the user's cache, and every Norvel of the user finds
// the same one (the second hands the sign-in callback to the first there).
TEST(PathsTest, RuntimeFolderWithoutTheSessionsIsPrivate)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "making a folder of another user needs root";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    const QString taken = tmp + QStringLiteral("/norvel-runtime-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(taken));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    ASSERT_TRUE(giveAway(taken));

    const QString cache = base.filePath(QStringLiteral("home/.cache/norvel"));
    const QString runtime = Paths::runtimeFallback(cache, tmp);
    EXPECT_TRUE(runtime.startsWith(cache + QStringLiteral("/runtime-"))) << runtime.toStdString();
    EXPECT_TRUE(isPrivateFolder(runtime));
    EXPECT_EQ(Paths::runtimeFallback(cache, tmp), runtime);
    EXPECT_EQ(statOf(taken).st_uid, kNobody) << "another user's folder is left alone";

    // A cache so deep that no socket fits below it: /tmp serves when its
    // name is still this user's, and is made so when free.
    const QString deep = base.filePath(QString(80, QLatin1Char('d')) + QStringLiteral("/.cache/norvel"));
    EXPECT_TRUE(Paths::runtimeFallback(deep, tmp).startsWith(deep)) << "the taken name is not used";
    ASSERT_TRUE(QDir(taken).removeRecursively());
    EXPECT_EQ(Paths::runtimeFallback(deep, tmp), taken);
    EXPECT_TRUE(isPrivateFolder(taken));

    // The program's own: the hand-off's lock and socket live there.
    test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv cacheHome("XDG_CACHE_HOME", base.filePath(QStringLiteral("home/.cache")).toUtf8());
    EXPECT_EQ(Paths::runtime(), runtime);
    platform::UrlHandoff handoff;
    EXPECT_EQ(handoff.start(), platform::UrlHandoff::Role::Primary);
    EXPECT_EQ(platform::UrlHandoff::socketPath(), runtime + QStringLiteral("/norvel/handoff.sock"));
    EXPECT_TRUE(QFileInfo::exists(platform::UrlHandoff::socketPath()));
}

// A socket that has no room below a deep folder goes in a short folder of
// this user alone, which a file in the deep one names: a later start reads
// the name and finds the same folder, while it is still this user's alone.
TEST(PathsTest, AShortFolderForASocketIsNamedAndFoundAgain)
{
    const struct
    {
        const char *name;
        // Prepares what the file names; false when this machine cannot (giving a folder away needs root).
        std::function<bool(const QString &nameFile, const QString &tmp)> prepare;
        bool reused;
    } table[] = {
        {"nothing named yet", [](const QString &, const QString &) { return true; }, false},
        {"a folder left by an earlier start",
         [](const QString &nameFile, const QString &tmp) {
             const QString folder = tmp + QStringLiteral("/norvel-left");
             return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
                    writeFile(nameFile, folder.toUtf8() + "\n");
         },
         true},
        {"a folder gone", [](const QString &nameFile, const QString &tmp) {
             return writeFile(nameFile, tmp.toUtf8() + "/norvel-gone\n");
         },
         false},
        {"a folder of another user",
         [](const QString &nameFile, const QString &tmp) {
             const QString folder = tmp + QStringLiteral("/norvel-taken");
             return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && giveAway(folder) &&
                    writeFile(nameFile, folder.toUtf8());
         },
         false},
        {"a folder open to others",
         [](const QString &nameFile, const QString &tmp) {
             const QString folder = tmp + QStringLiteral("/norvel-open");
             return QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), 0777) == 0 &&
                    writeFile(nameFile, folder.toUtf8());
         },
         false},
        {"a link to an own folder",
         [](const QString &nameFile, const QString &tmp) {
             const QString target = tmp + QStringLiteral("/norvel-target");
             const QString link = tmp + QStringLiteral("/norvel-link");
             return QDir().mkdir(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
                    QFile::link(target, link) && writeFile(nameFile, link.toUtf8());
         },
         false},
        {"a file", [](const QString &nameFile, const QString &tmp) {
             const QString file = tmp + QStringLiteral("/norvel-file");
             return writeFile(file, "x") && writeFile(nameFile, file.toUtf8());
         },
         false},
        {"a relative name", [](const QString &nameFile, const QString &) {
             return writeFile(nameFile, "norvel-relative");
         },
         false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString tmp = base.filePath(QStringLiteral("tmp"));
        const QString deep = base.filePath(QStringLiteral("run/norvel"));
        ASSERT_TRUE(QDir().mkpath(tmp) && QDir().mkpath(deep));
        const QString nameFile = deep + QStringLiteral("/socket-folder");
        if (!row.prepare(nameFile, tmp)) {
            ASSERT_NE(::getuid(), 0u) << "could not prepare the folder";
            continue;
        }
        const QString before = Paths::namedPrivateFolder(nameFile);
        EXPECT_EQ(!before.isEmpty(), row.reused) << before.toStdString();

        const QString folder = Paths::shortPrivateFolder(nameFile, tmp);
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_TRUE(isPrivateFolder(folder));
        EXPECT_TRUE(folder.startsWith(tmp + QStringLiteral("/norvel-"))) << folder.toStdString();
        if (row.reused) {
            EXPECT_EQ(folder, before);
        }
        // A later start finds the same folder.
        EXPECT_EQ(Paths::namedPrivateFolder(nameFile), folder);
        EXPECT_EQ(Paths::shortPrivateFolder(nameFile, tmp), folder);
        for (const QString &entry : QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            const QString path = tmp + QLatin1Char('/') + entry;
            (void)!::lchown(QFile::encodeName(path).constData(), ::getuid(), ::getgid());
        }
    }
}

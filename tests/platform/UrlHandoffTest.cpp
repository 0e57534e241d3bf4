#include "platform/UrlHandoff.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvel;
using platform::UrlHandoff;

namespace {

bool chownToOther(const QString &path) { return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0; }

// A folder below base whose hand-off socket path ("<folder>/norvel/handoff.sock") has exactly bytes bytes.
QString runtimeFolderFor(const QString &base, qsizetype bytes)
{
    const qsizetype suffix = qsizetype(sizeof("/norvel/handoff.sock")) - 1;
    QString folder = base;
    // Names stay under a name's 255-byte limit, and none is left empty.
    for (qsizetype left = bytes - suffix - QFile::encodeName(base).size(); left > 1;) {
        qsizetype name = std::min<qsizetype>(60, left - 1);
        if (left - 1 - name == 1)
            --name;
        folder += QLatin1Char('/') + QString(name, u'r');
        left -= name + 1;
    }
    return folder;
}

} // namespace

// The folder of the lock and the socket decides who is handed the sign-in
// callback: it is used only when it, and the runtime folder holding it, belong
// to this user alone.
TEST(UrlHandoffTest, UsesOnlyAFolderPrivateToThisUser)
{
    const struct
    {
        const char *name;
        // Prepares the runtime folder; false when this machine cannot (not root).
        std::function<bool(const QString &runtime)> prepare;
        UrlHandoff::Role expected;
    } table[] = {
        {"fresh", [](const QString &) { return true; }, UrlHandoff::Role::Primary},
        {"own folder left from before",
         [](const QString &runtime) { return QDir().mkdir(runtime + QStringLiteral("/norvel"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); },
         UrlHandoff::Role::Primary},
        {"folder open to everyone",
         [](const QString &runtime) {
             const QString dir = runtime + QStringLiteral("/norvel");
             return QDir().mkdir(dir) && ::chmod(QFile::encodeName(dir).constData(), 0777) == 0;
         },
         UrlHandoff::Role::Failed},
        {"folder of another user",
         [](const QString &runtime) {
             const QString dir = runtime + QStringLiteral("/norvel");
             return QDir().mkdir(dir) && ::chmod(QFile::encodeName(dir).constData(), 0700) == 0 && chownToOther(dir);
         },
         UrlHandoff::Role::Failed},
        {"link to a folder elsewhere",
         [](const QString &runtime) {
             const QString target = runtime + QStringLiteral("/elsewhere");
             return QDir().mkdir(target) && QFile::link(target, runtime + QStringLiteral("/norvel"));
         },
         UrlHandoff::Role::Failed},
        {"runtime folder of another user", [](const QString &runtime) { return chownToOther(runtime); },
         UrlHandoff::Role::Failed},
        {"runtime folder writable by everyone",
         [](const QString &runtime) { return ::chmod(QFile::encodeName(runtime).constData(), 01777) == 0; },
         UrlHandoff::Role::Failed},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString runtime = base.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (!row.prepare(runtime)) {
            ASSERT_NE(::getuid(), 0u) << "could not prepare the folder";
            continue; // giving a file away needs root
        }
        test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.toUtf8());
        {
            UrlHandoff handoff;
            EXPECT_EQ(handoff.start(), row.expected);
            EXPECT_EQ(QFileInfo::exists(UrlHandoff::socketPath()), row.expected == UrlHandoff::Role::Primary);
        }
        // Give the folders back so the temporary folder can be removed.
        for (const QString &path : QStringList{runtime, runtime + QStringLiteral("/norvel")}) {
            if (::lchown(QFile::encodeName(path).constData(), ::getuid(), ::getgid()) != 0)
                continue; // absent, or not ours to give back
        }
        EXPECT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    }
}

// A runtime folder so deep that the socket's path in it passes a socket's
// limit (106 bytes, as a long XDG_RUNTIME_DIR or a deep cache folder give):
// the socket goes in a short folder of this user alone, where a later start
// finds it, and the folder goes when the running instance ends.
TEST(UrlHandoffTest, ARuntimeFolderTooDeepForTheSocketStillGivesOne)
{
    const struct
    {
        const char *name;
        qsizetype socketBytes;
        bool inRuntimeFolder;
    } table[] = {
        {"the socket just fits", 106, true},
        {"one byte too long", 107, false},
        {"far too long", 300, false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString runtime = runtimeFolderFor(base.path(), row.socketBytes);
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.toUtf8());
        ASSERT_EQ(QFile::encodeName(UrlHandoff::directory() + QStringLiteral("/handoff.sock")).size(), row.socketBytes);

        QString folder;
        {
            UrlHandoff handoff;
            ASSERT_EQ(handoff.start(), UrlHandoff::Role::Primary);
            const QString socket = UrlHandoff::socketPath();
            ASSERT_FALSE(socket.isEmpty());
            EXPECT_LE(QFile::encodeName(socket).size(), 106);
            EXPECT_EQ(socket.startsWith(runtime), row.inRuntimeFolder) << socket.toStdString();
            EXPECT_TRUE(QFileInfo::exists(socket)) << socket.toStdString();
            folder = QFileInfo(socket).path();
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, ::getuid());
            EXPECT_EQ(st.st_mode & 077, 0u);
            // What a later start does: it finds the socket and reaches it.
            QLocalSocket peer;
            peer.connectToServer(UrlHandoff::socketPath());
            EXPECT_TRUE(peer.waitForConnected(5000)) << peer.errorString().toStdString();
        }
        if (!row.inRuntimeFolder) {
            EXPECT_FALSE(QFileInfo::exists(folder)) << "the short folder stays behind: " << folder.toStdString();
        }
        EXPECT_TRUE(UrlHandoff::socketPath().isEmpty() || !QFileInfo::exists(UrlHandoff::socketPath()));
    }
}

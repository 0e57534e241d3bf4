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
using platform::UrlHandoff;

namespace {

bool chownToOther(const QString &path) { return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0; }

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
            EXPECT_EQ(handoff.start(std::nullopt), row.expected);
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

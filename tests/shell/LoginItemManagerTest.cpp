#include "shell/LoginItemManager.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace norvel;
using Status = LoginItemManager::Status;

namespace {

QByteArray entry()
{
    QFile f(LoginItemManager::entryPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(LoginItemManagerTest, EnableWritesTheAutostartEntryDisableRemovesIt)
{
    EXPECT_EQ(LoginItemManager::entryPath(), platform::Paths::configRoot() + QStringLiteral("/autostart/norvel.desktop"));
    EXPECT_EQ(LoginItemManager::status(), Status::notRegistered);

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(LoginItemManager::setEnabled(true), Status::enabled);
        const QByteArray text = entry();
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
        EXPECT_TRUE(text.contains("Type=Application\n"));
        const QByteArray exec = QByteArray("Exec=\"") + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n";
        EXPECT_TRUE(text.contains(exec));
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(LoginItemManager::setEnabled(false), Status::notRegistered);
        EXPECT_FALSE(QFile::exists(LoginItemManager::entryPath()));
    }
}

TEST(LoginItemManagerTest, ExecQuotesReservedCharacters)
{
    const QByteArray text = LoginItemManager::entryText(QStringLiteral("/opt/my apps/\"n$v`\\/norvel"));
    // Inside quotes ", `, $ and \ are escaped, and every \ once more as a string value.
    EXPECT_TRUE(text.contains(QByteArray("Exec=\"/opt/my apps/\\\\\"n\\\\$v\\\\`\\\\\\\\/norvel\"\n")));
}

TEST(LoginItemManagerTest, HiddenEntryCountsAsOff)
{
    ASSERT_EQ(LoginItemManager::setEnabled(true), Status::enabled);
    QFile f(LoginItemManager::entryPath());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("Hidden=true\n");
    f.close();
    EXPECT_EQ(LoginItemManager::status(), Status::notRegistered);
    LoginItemManager::setEnabled(false);
}

TEST(LoginItemManagerTest, UnwritableAutostartFolderThrowsWithADescription)
{
    // A file where the folder should be.
    QDir().mkpath(platform::Paths::configRoot());
    QFile blocker(platform::Paths::configRoot() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        LoginItemManager::setEnabled(true);
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_FALSE(e.errorDescription().isEmpty());
    }
    blocker.remove();
}

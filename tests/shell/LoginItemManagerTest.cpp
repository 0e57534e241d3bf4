/*
 * Checks the login item against the real config folder: enabling writes a desktop entry under the
 * config root's autostart folder, with the running program quoted on its Exec line, and disabling
 * removes it, both repeatable. Exec quoting of reserved characters is checked through entryText
 * for chosen paths, an entry marked Hidden=true reads as off, and a file blocking the autostart
 * folder makes enabling throw an Error with a description.
 */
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
    // An entry that is missing or can't be opened reads as an empty array, so the content checks
    // then fail instead of crashing.
    QFile f(LoginItemManager::entryPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(LoginItemManagerTest, EnableWritesTheAutostartEntryDisableRemovesIt)
{
    EXPECT_EQ(LoginItemManager::entryPath(), platform::Paths::configRoot() + QStringLiteral("/autostart/norvel.desktop"));
    EXPECT_EQ(LoginItemManager::status(), Status::notRegistered);

    // Twice each way: enabling over an existing entry must still report enabled and leave a whole
    // entry, and disabling with nothing left must still report notRegistered.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(LoginItemManager::setEnabled(true), Status::enabled);
        const QByteArray text = entry();
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
        EXPECT_TRUE(text.contains("Type=Application\n"));
        // The expected line holds the program's path in its local 8-bit encoding, between double
        // quotes.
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
    const struct
    {
        QString path;
        QByteArray exec;
    } rows[] = {
        // Inside quotes ", `, $ and \ are escaped, and every \ once more as a string value.
        {QStringLiteral("/opt/my apps/\"n$v`\\/norvel"), "Exec=\"/opt/my apps/\\\\\"n\\\\$v\\\\`\\\\\\\\/norvel\"\n"},
        // A literal "%" is doubled, so "%f" is no field code.
        {QStringLiteral("/home/a/100%/%f/norvel"), "Exec=\"/home/a/100%%/%%f/norvel\"\n"},
        {QStringLiteral("/usr/bin/norvel"), "Exec=\"/usr/bin/norvel\"\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const QByteArray text = LoginItemManager::entryText(row.path);
        EXPECT_TRUE(text.contains(row.exec)) << text.toStdString();
    }
}

TEST(LoginItemManagerTest, HiddenEntryCountsAsOff)
{
    ASSERT_EQ(LoginItemManager::setEnabled(true), Status::enabled);
    QFile f(LoginItemManager::entryPath());
    // Opened for appending, so the lines written by setEnabled stay and the entry only gains the
    // Hidden key.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("Hidden=true\n");
    f.close();
    EXPECT_EQ(LoginItemManager::status(), Status::notRegistered);
    // Removes the entry so the following tests start from no entry.
    LoginItemManager::setEnabled(false);
}

TEST(LoginItemManagerTest, UnwritableAutostartFolderThrowsWithADescription)
{
    // A file where the folder should be.
    QDir().mkpath(platform::Paths::configRoot());
    // An empty file in place of the folder leaves no way to create the autostart directory.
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

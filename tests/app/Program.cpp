/*
 * Runs a program under test through QProcess and collects its standard output and error together
 * as they arrive, so tests can poll that text. Waits poll either the collected output or the
 * process state through waitUntil. Signals go straight to the child's pid. The helpers below end
 * norvel with SIGTERM and check that it quit cleanly, and build the environment it runs in.
 */
#include "Program.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <csignal>

namespace norvel::test {

Program::Program(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    // Merged channels put standard error into the same collected output that waitForLine and count
    // search.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setProcessEnvironment(env);
    // Each chunk is appended as it comes and nothing is cleared, so counts cover the whole run.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    m_process.start(program, arguments);
}

Program::~Program()
{
    // A program that already exited, or never started, needs no ending.
    if (m_process.state() == QProcess::NotRunning)
        return;
    terminate();
    // Ten seconds for a clean quit, then a kill; the five-second wait after the kill can itself
    // time out.
    if (!waitForExit(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool Program::waitForLine(const QString &text, int timeoutMs)
{
    // The text may sit anywhere in the output so far, so part of a line also matches.
    return waitUntil([&] { return output().contains(text); }, timeoutMs);
}

bool Program::waitForExit(int timeoutMs)
{
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

void Program::write(const QByteArray &bytes)
{
    m_process.write(bytes);
    m_process.waitForBytesWritten(5000);
}

void Program::closeInput()
{
    m_process.closeWriteChannel();
}

void Program::terminate()
{
    signal(SIGTERM);
}

void Program::signal(int sig)
{
    // A process that is not running has processId 0, and kill with pid 0 would signal the whole
    // process group.
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), sig);
}

void terminateAndExpectCleanQuit(Program &norvel)
{
    norvel.terminate();
    // On failure this ASSERT returns from the helper, so the later checks do not run.
    ASSERT_TRUE(norvel.waitForExit()) << norvel.output().toStdString();
    EXPECT_EQ(norvel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(norvel.exitCode(), 0) << norvel.output().toStdString();
    EXPECT_FALSE(norvel.output().contains(QStringLiteral("LeakSanitizer"))) << norvel.output().toStdString();
    EXPECT_TRUE(norvel.output().contains(QStringLiteral("[Norvel] çıkış adımları tamam")))
        << norvel.output().toStdString();
}

QProcessEnvironment norvelEnvironment(const QString &serviceOrigin, const QString &whisperControl)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BROWSER"), QStringLiteral("true"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // An empty origin leaves both variables as the system environment has them.
    if (!serviceOrigin.isEmpty()) {
        env.insert(QStringLiteral("NORVEL_API_BASE"), serviceOrigin);
        env.insert(QStringLiteral("NORVEL_WEB_BASE"), serviceOrigin);
    }
    if (!whisperControl.isEmpty())
        env.insert(QStringLiteral("FAKE_WHISPER_CONTROL"), whisperControl);
    return env;
}

} // namespace norvel::test

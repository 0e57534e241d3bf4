#pragma once

#include "support/TestUtil.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

namespace norvel::test {

// An xterm (the family that pastes PRIMARY with Shift+Insert) whose shell
// writes every byte it is given into a file, unbuffered: what a paste and a
// Return put there ("\n") can be read back. Killed when it goes.
class XtermTarget
{
public:
    explicit XtermTarget(const QString &name = QStringLiteral("xterm"))
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral("xterm"),
                        {QStringLiteral("-u8"), QStringLiteral("-name"), name, QStringLiteral("-e"),
                         QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("stty -icanon; cat > \"$0\""),
                         m_file});
    }
    ~XtermTarget()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    XtermTarget(const XtermTarget &) = delete;
    XtermTarget &operator=(const XtermTarget &) = delete;

    // The shell is running (it has created the file). An xterm mapped while
    // the window manager is still settling in sits out its own 5 s wait for
    // an answer before it starts the shell, so the bound is longer than that.
    bool waitUntilReady()
    {
        return m_process.waitForStarted() && waitUntil([&] { return QFile::exists(m_file); }, 15000);
    }
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }
    QString contents() const
    {
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    const QString m_file = m_dir.filePath(QStringLiteral("line"));
    QProcess m_process;
};

} // namespace norvel::test

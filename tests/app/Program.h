#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace norvel::test {

// A program the test starts, with its merged output collected as it comes.
// Its standard input is a pipe the test holds open until closeInput().
// Going out of scope ends it as a desktop would: SIGTERM, then a kill if it
// has not quit within ten seconds.
class Program
{
public:
    Program(const QString &program, const QStringList &arguments, const QProcessEnvironment &env);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    QString output() const { return QString::fromUtf8(m_output); }
    int count(const QString &text) const { return int(output().count(text)); }
    bool waitForLine(const QString &text, int timeoutMs = 20000);
    bool waitForExit(int timeoutMs = 15000);

    void write(const QByteArray &bytes);
    void closeInput();

    void terminate();
    void signal(int sig);
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The environment norvel runs in under test: no real browser for the
// sign-in page, the X11 platform, and, when given, the web service's origin
// and the folder through which a test steers the fake recognition server.
// Ends norvel with SIGTERM, as a desktop does, and expects a clean quit: a
// normal exit 0 after the quit steps, with nothing left in flight for the
// leak checker of the sanitizer build to report.
void terminateAndExpectCleanQuit(Program &norvel);

QProcessEnvironment norvelEnvironment(const QString &serviceOrigin = {}, const QString &whisperControl = {});

} // namespace norvel::test

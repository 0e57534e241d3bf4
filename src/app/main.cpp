#include "platform/Log.h"
#include "platform/UnixSignals.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvel"));
    QApplication::setQuitOnLastWindowClosed(false);

    norvel::platform::onUnixSignals({SIGTERM, SIGINT, SIGHUP}, &app, [](int) { QApplication::quit(); });
    norvel::nlog(QStringLiteral("[Norvel] started"));
    const int rc = QApplication::exec();
    norvel::nlog(QStringLiteral("[Norvel] quit"));
    return rc;
}

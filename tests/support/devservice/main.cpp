#include "support/devservice/DevService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// norvel-devservice [--port N]: the web service and sign-in page of Norvel,
// faked on 127.0.0.1 for trying the program on one machine.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvel-devservice"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Norvel local development service (127.0.0.1 only)"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "norvel-devservice: invalid port\n");
        return 2;
    }

    norvel::test::DevService service;
    if (!service.listen(QStringLiteral("127.0.0.1"), quint16(port))) {
        std::fprintf(stderr, "norvel-devservice: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    QTextStream out(stdout);
    out << "==============================================================\n"
        << " Norvel LOCAL DEVELOPMENT SERVICE - not the real web service\n"
        << " Fake answers and test sessions only; reachable from this machine.\n"
        << " origin: " << service.origin() << "\n"
        << "==============================================================\n";
    out.flush();
    return QCoreApplication::exec();
}

#include "platform/Preferences.h"
#include "share/ShareViewController.h"

#include <QApplication>
#include <QTimer>

#include <unistd.h>

int main(int argc, char **argv)
{
    using namespace norvel;

    // The share program keeps its own settings (layout, own provider, word
    // generation mode); the signed-in session is read from the keyring.
    platform::Preferences::setStandardDomain(QString::fromLatin1(platform::Preferences::shareDomain));

    // Looked at before anything else opens a descriptor: a closed standard
    // input's number could otherwise be handed to one of the toolkit's own.
    const int standardInput = StandardInputReader::hasInput(STDIN_FILENO) ? STDIN_FILENO : -1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvel"));
    QApplication::setDesktopFileName(QStringLiteral("norvel-share"));

    // The window shows before standard input has been read, and can be
    // closed while a writer still holds the pipe open.
    ShareViewController window;
    QObject::connect(&window, &ShareViewController::finished, &app, [&window] {
        // Requests still running are stopped, and wound down by the event
        // loop, before the program ends.
        if (ShareRootView *root = window.rootView())
            root->appState()->clearPending();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    window.start(QApplication::arguments().mid(1), standardInput);
    window.show();
    return QApplication::exec();
}

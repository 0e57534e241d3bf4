#include "platform/Preferences.h"
#include "share/ShareInput.h"
#include "share/ShareViewController.h"

#include <QApplication>

int main(int argc, char **argv)
{
    using namespace norvel;

    // The share program keeps its own settings (layout, own provider, word
    // generation mode); the signed-in session is read from the keyring.
    platform::Preferences::setStandardDomain(QStringLiteral("com.quillmar.norvel.share"));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvel"));
    QApplication::setDesktopFileName(QStringLiteral("norvel-share"));

    ShareInput input =
        ShareInputReader::fromCommandLine(QApplication::arguments().mid(1), &ShareInputReader::readStandardInput);
    ShareViewController window(std::move(input));
    QObject::connect(&window, &ShareViewController::finished, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}

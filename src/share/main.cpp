#include "platform/Preferences.h"
#include "platform/QtPlatform.h"
#include "share/ShareViewController.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <functional>
#include <utility>

#include <unistd.h>

namespace {

// A window that is never painted (mapped where nobody sees it) still takes
// its request up by then.
constexpr int paintLimitMs = 300;

// Runs then() once, from the event loop, after the window's first paint has
// ended, or after paintLimitMs.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *window, std::function<void()> then) : QObject(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
        QTimer::singleShot(paintLimitMs, this, [this] { run(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return false;
    }

private:
    void run()
    {
        if (auto then = std::exchange(m_then, nullptr))
            then();
    }

    std::function<void()> m_then;
};

void afterFirstPaint(QWidget *window, std::function<void()> then)
{
    new AfterFirstPaint(window, std::move(then));
}

} // namespace

int main(int argc, char **argv)
{
    using namespace norvel;

    // The share program keeps its own settings (layout, own provider, word
    // generation mode); the signed-in session is read from the keyring.
    platform::Preferences::setStandardDomain(QString::fromLatin1(platform::Preferences::shareDomain));

    // Looked at before anything else opens a descriptor: a closed standard
    // input's number could otherwise be handed to one of the toolkit's own.
    const int standardInput = StandardInputReader::hasInput(STDIN_FILENO) ? STDIN_FILENO : -1;

    // An X11 program as Norvel is: Norvel tells this window from others by
    // its X11 properties.
    platform::useX11Platform();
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
    // Shown with "Hazırlanıyor…" before the request is taken up: its model
    // reads the stored session from the keyring, a round trip (a long one
    // when the keyring is slow or waits to be unlocked) that the window does
    // not wait for.
    window.show();
    const QStringList arguments = QApplication::arguments().mid(1);
    afterFirstPaint(&window, [&window, arguments, standardInput] { window.start(arguments, standardInput); });
    return QApplication::exec();
}

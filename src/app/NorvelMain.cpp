#include "app/NorvelMain.h"

#include "app/AppDelegate.h"
#include "app/StatusItem.h"
#include "backend/AgentCapabilities.h"
#include "backend/LocalAI.h"
#include "backend/SettingsSync.h"
#include "platform/ClipboardPaste.h"
#include "platform/DebugLog.h"
#include "platform/DetachedProcess.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/MediaModule.h"
#include "platform/Preferences.h"
#include "platform/QtPlatform.h"
#include "platform/UnixSignals.h"
#include "platform/UrlHandoff.h"
#include "shell/HotkeySettings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <optional>

namespace norvel::NorvelMain {
namespace {

// A tray host that has not drawn the icon by then does not hold up the rest.
constexpr int iconDrawLimitMs = 300;

void logDebugSwitch(platform::DebugLog::Result result)
{
    switch (result) {
    case platform::DebugLog::Result::SwitchRefused:
        nlog(QStringLiteral("[Norvel] hata ayıklama anahtarı yok sayıldı: düzenli dosya değil ya da başkasına ait"));
        break;
    case platform::DebugLog::Result::LogRefused:
        nlog(QStringLiteral("[Norvel] günlük dosyası açılmadı: bağlantı, düzenli dosya değil ya da başkasına ait"));
        break;
    case platform::DebugLog::Result::On:
    case platform::DebugLog::Result::Off:
        break;
    }
}

// A start given a "norvel:" link is a launcher's (the desktop's scheme
// handler, the xdg-open a browser hands every outside link to) and never
// becomes the running Norvel: such a launcher waits in the foreground for
// the program it started, with the link and its tokens in its own command
// line, which every local user can read. It hands the link to the running
// Norvel and ends. Where none runs, none has a sign-in pending, so the link
// is refused, as a Norvel just started would refuse it, and Norvel is
// started on its own, without it.
int passOnLink(int argc, char **argv, const QString &url)
{
    QCoreApplication app(argc, argv);
    switch (platform::UrlHandoff::deliver(url)) {
    case platform::UrlHandoff::Delivery::HandedOver:
        return 0;
    case platform::UrlHandoff::Delivery::Failed:
        return 1;
    case platform::UrlHandoff::Delivery::NoneRuns:
        break;
    }
    nlog(QStringLiteral("[Norvel] adres yok sayıldı: çalışan Norvel yok, bekleyen oturum açma da yok"));
    if (!platform::startDetached(QCoreApplication::applicationFilePath())) {
        nlog(QStringLiteral("[Norvel] Norvel başlatılamadı"));
        return 1;
    }
    nlog(QStringLiteral("[Norvel] Norvel kendi oturumunda başlatıldı"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // First of all: the sign-in callback's tokens leave the command line.
    const std::optional<QString> url = platform::UrlHandoff::takeUrlArgument(argc, argv);

    QElapsedTimer startup;
    startup.start();

    logDebugSwitch(platform::DebugLog::enableIfRequested());
    if (url)
        return passOnLink(argc, argv, *url);

    // X11 is what the shortcuts, paste and selection reading speak; on a
    // Wayland session Norvel runs through XWayland.
    platform::useX11Platform();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvel"));
    QApplication::setDesktopFileName(QLatin1String(platform::ApplicationBus::applicationId));
    QApplication::setQuitOnLastWindowClosed(false);

    platform::UrlHandoff handoff;
    switch (handoff.start()) {
    case platform::UrlHandoff::Role::Secondary:
        return 0;
    case platform::UrlHandoff::Role::Failed:
        return 1;
    case platform::UrlHandoff::Role::Primary:
        break;
    }
    platform::noteSessionLimitsOnce();
    // Before an upgrade can rename other files over the ones this start came from.
    platform::MediaModule::holdFromStart();

    // Before any object exists, so the first reader of a flag sees it migrated.
    const bool hasOwnProvider = LocalAI::resolveConfig(QStringLiteral("claude-sonnet-4-6")).has_value();
    AgentCapabilities::migrateIfNeeded(platform::Preferences::standard(), hasOwnProvider);
    SettingsSync::migrateGenerationModeIfNeeded(platform::Preferences::standard());

    // The tray icon is the first thing a start shows: it goes up now and is
    // drawn before the objects that read the keyring and set up the coach
    // are made, which nothing on screen waits for.
    auto statusItem = std::make_unique<StatusItem>();
    std::unique_ptr<AppDelegate> delegate;
    // Links handed over before the delegate exists wait for it.
    QStringList earlyUrls;
    // So does a click on the icon that comes before the delegate can open
    // the popover: it opens it once launched.
    bool earlyClick = false;
    QObject::connect(statusItem.get(), &StatusItem::clicked, &app, [&delegate, &earlyClick] {
        if (!delegate)
            earlyClick = true;
    });
    QObject::connect(&handoff, &platform::UrlHandoff::urlReceived, &app, [&delegate, &earlyUrls](const QString &link) {
        if (delegate)
            delegate->handleURL(link);
        else
            earlyUrls << link;
    });

    platform::onUnixSignals({SIGTERM, SIGINT, SIGHUP}, &app, [](int signal) {
        nlog(QStringLiteral("[Norvel] sinyal alındı: ") + QString::number(signal));
        QApplication::quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&delegate] {
        nlog(QStringLiteral("[Norvel] çıkılıyor"));
        // First, so that the texts of pastes not posted are on the clipboard
        // while the quit's steps run, and no stroke goes out meanwhile.
        auto &paste = platform::ClipboardPaste::shared();
        paste.stopForQuit();
        if (delegate)
            delegate->applicationWillTerminate();
        paste.serveAtQuit();
    });

    StatusItem *icon = statusItem.get();
    icon->whenDrawn(iconDrawLimitMs, [&] {
        if (QCoreApplication::closingDown())
            return;
        // The shortcut is held from here on, so a press while the keyring
        // is slow to answer comes to Norvel instead of going to whatever
        // program has the keyboard. This grab only holds the combination:
        // the launch below runs without returning to the event loop, so the
        // press waits unread in the X queue and, once read, goes to the
        // coach's registration, made before this one is let go.
        auto &keys = platform::GlobalHotkeys::shared();
        const HotkeyConfig popover = HotkeySettings::storedAgentPopover(platform::Preferences::standard());
        const auto earlyShortcut = keys.add({popover.keyCode, popover.carbonModifiers},
                                            platform::GlobalHotkeys::Repeat::OncePerPress, [] {});
        delegate = std::make_unique<AppDelegate>();
        delegate->setStatusItem(std::move(statusItem));
        for (const QString &link : std::as_const(earlyUrls))
            delegate->handleURL(link);
        earlyUrls.clear();
        delegate->applicationDidFinishLaunching();
        // The coach holds the shortcut now; a press not yet handled goes to it.
        keys.remove(earlyShortcut.id);
        if (earlyClick) {
            AppDelegate *launched = delegate.get();
            QTimer::singleShot(0, launched, [launched] { launched->handleStatusClick(); });
        }
        nlog(QStringLiteral("[Norvel] başladı (%1 ms)").arg(startup.elapsed()));
    });
    const int rc = QApplication::exec();
    nlog(QStringLiteral("[Norvel] çıkış adımları tamam"));
    return rc;
}

} // namespace norvel::NorvelMain

#include "shell/UpdateController.h"

#include "platform/Log.h"

namespace norvel {

UpdateController &UpdateController::shared()
{
    static UpdateController instance;
    static const bool logged = [] {
        nlog(QStringLiteral("[Norvel] güncelleme hizmeti yok: güncellemeler paket yöneticisiyle gelir"));
        return true;
    }();
    (void)logged;
    return instance;
}

UpdateController::UpdateController(QObject *parent)
    : QObject(parent)
{
}

void UpdateController::setCanCheckForUpdates(bool canCheck)
{
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

void UpdateController::checkForUpdates()
{
    if (!m_canCheckForUpdates)
        return;
    Q_EMIT checkRequested();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool on) { m_automaticallyChecks = on; }

} // namespace norvel

#include "translate/AppState.h"

#include "backend/AuthManager.h"
#include "shell/PermissionMonitor.h"

namespace norvel {

AppState::AppState(QObject *parent)
    : AppState(nullptr, parent)
{
}

AppState::AppState(AuthManager *authManager, QObject *parent)
    : QObject(parent)
    , m_authManager(authManager ? authManager : new AuthManager(this))
    , m_permissionMonitor(new PermissionMonitor({}, this))
{
    m_authManager->setParent(this);
    connect(m_authManager, &AuthManager::authChanged, this, &AppState::changed);
    connect(m_permissionMonitor, &PermissionMonitor::hasAccessibilityChanged, this, &AppState::changed);
}

AppState::~AppState() = default;

void AppState::clearPending()
{
    // The translation work cancels its tasks and clears its results here too.
    setSelectionError(std::nullopt);
}

void AppState::setSelectionError(std::optional<SelectionFailure> failure)
{
    if (failure == m_selectionError)
        return;
    m_selectionError = failure;
    Q_EMIT changed();
}

} // namespace norvel

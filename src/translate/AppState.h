#pragma once

#include "translate/SelectionFailure.h"

#include <QObject>

#include <optional>

namespace norvel {

class AuthManager;
class PermissionMonitor;

// The model of the translation and word-capture flow. One per process, owned
// by the application delegate. It owns the process's one AuthManager and one
// PermissionMonitor and republishes their changes as changed(), so every view
// observing it follows the session and the accessibility trust.
//
// The translation itself (selected text, results, word chips) is added by the
// translation work; clearPending() and selectionError are its hooks.
class AppState : public QObject
{
    Q_OBJECT
public:
    explicit AppState(QObject *parent = nullptr);
    // Tests hand in their own session owner (AppState takes it over).
    explicit AppState(AuthManager *authManager, QObject *parent = nullptr);
    ~AppState() override;

    AuthManager *authManager() const { return m_authManager; }
    PermissionMonitor *permissionMonitor() const { return m_permissionMonitor; }

    // Returns every published field to its initial value.
    void clearPending();

    std::optional<SelectionFailure> selectionError() const { return m_selectionError; }
    void setSelectionError(std::optional<SelectionFailure> failure);

Q_SIGNALS:
    void changed();

private:
    AuthManager *m_authManager = nullptr;
    PermissionMonitor *m_permissionMonitor = nullptr;
    std::optional<SelectionFailure> m_selectionError;
};

} // namespace norvel

#pragma once

#include <QObject>

namespace norvel {

// The one wrapper of the application-update service. Linux distributions update
// their programs through the package manager, so no update service runs inside
// Norvel: a manual check is never possible and every check control stays
// disabled. An updater that appears later reports through
// setCanCheckForUpdates() and takes the check.
class UpdateController : public QObject
{
    Q_OBJECT
public:
    // The process's one instance, created on first use.
    static UpdateController &shared();

    explicit UpdateController(QObject *parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    void setCanCheckForUpdates(bool canCheck);

    // The user-started check; does nothing while no check is possible.
    void checkForUpdates();

    // The updater's automatic-check setting (kept by the updater itself, not a
    // preference of this program).
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecks; }
    void setAutomaticallyChecksForUpdates(bool on);

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void checkRequested();

private:
    bool m_canCheckForUpdates = false;
    bool m_automaticallyChecks = false;
};

} // namespace norvel

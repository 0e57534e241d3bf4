#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;

namespace norvel {

class AgentController;

// The speech-model choice of the coach's onboarding: a title, a note, and one
// button per catalogue entry with its title, its size (to download, or on
// disk) and its summary. A click hands the entry to the controller, which
// stores the choice and starts preparing the model.
class ModelChooser : public QWidget
{
    Q_OBJECT
public:
    explicit ModelChooser(AgentController *controller, QWidget *parent = nullptr);

    // Reads the model folders again.
    void refresh();
    // While a reason is given no model can run here: the chooser says why
    // and offers none of them (each would be a download of no use). While
    // the recognition program is being checked it says so, and offers none
    // either.
    void setUnavailableReason(const std::optional<QString> &reason, bool checking = false);

    // One per catalogue entry, in catalogue order.
    const QList<QAbstractButton *> &buttons() const { return m_buttons; }
    const QList<QLabel *> &sizeLabels() const { return m_sizes; }
    QLabel *unavailableLabel() const { return m_unavailable; }

private:
    QPointer<AgentController> m_controller;
    QList<QAbstractButton *> m_buttons;
    QList<QLabel *> m_sizes;
    QLabel *m_title = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_unavailable = nullptr;
};

} // namespace norvel

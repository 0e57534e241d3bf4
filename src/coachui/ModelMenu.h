#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace norvel {

class AgentController;

// The compact model row of the ready stage: "Model:" and a menu showing the
// current model, from which another model is picked or an installed one that
// is not in use is deleted.
class ModelMenu : public QWidget
{
    Q_OBJECT
public:
    explicit ModelMenu(AgentController *controller, QWidget *parent = nullptr);

    // Reads the choice and the model folders again. An open menu is rebuilt
    // only once it closes, so it never changes under the pointer.
    void refresh();

    QToolButton *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }
    // The switch items (one per catalogue entry) and the delete items.
    const QList<QAction *> &switchActions() const { return m_switch; }
    const QList<QAction *> &deleteActions() const { return m_delete; }

private:
    void rebuildMenu();
    // Calls the controller; a refresh it causes waits until the item is done.
    void runAction(const std::function<void()> &call);

    QPointer<AgentController> m_controller;
    QLabel *m_caption = nullptr;
    QToolButton *m_button = nullptr;
    QMenu *m_menu = nullptr;
    QList<QAction *> m_switch;
    QList<QAction *> m_delete;
    bool m_stale = false;
    bool m_inAction = false;
};

} // namespace norvel
